"""The launcher's texts as a user reads them, taken from the one place they are written
(src/window/texts.h, code page 936 bytes), and the settings the end-to-end tests share."""
import re
from pathlib import Path

TEXTS_H = Path(__file__).resolve().parents[2] / "src" / "window" / "texts.h"


def _c_string(literal):
    """The bytes of a C string literal's body: \\xNN (as many hex digits as follow), \\r,
    \\n, \\\\, \\" and plain characters."""
    out = bytearray()
    i = 0
    while i < len(literal):
        c = literal[i]
        if c != "\\":
            out += c.encode("ascii")
            i += 1
            continue
        kind = literal[i + 1]
        if kind == "x":
            digits = re.match(r"[0-9A-Fa-f]+", literal[i + 2:]).group(0)
            out.append(int(digits, 16))
            i += 2 + len(digits)
        else:
            out += {"r": b"\r", "n": b"\n", "\\": b"\\", '"': b'"'}[kind]
            i += 2
    return bytes(out)


def _read_texts():
    source = TEXTS_H.read_text(encoding="utf-8")
    found = re.findall(r'inline constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";', source)
    return {name: _c_string(literal).decode("gbk") for name, literal in found}


_TEXTS = _read_texts()

APP_TITLE = _TEXTS["kAppTitle"]
CANCEL = _TEXTS["kCancelCaption"]
CAPTION_INFO = _TEXTS["kCaptionInfo"]
CAPTION_ERROR = _TEXTS["kCaptionError"]
STATUS_BEGIN = _TEXTS["kStatusDownloadBegin"]
STATUS_DOWNLOADING = _TEXTS["kStatusDownloading"]
STATUS_WAITING = _TEXTS["kStatusWaitingForInstallation"]
DOWNLOAD_FAILED = _TEXTS["kMsgDownloadFailed"]
UNZIP_FAILED = _TEXTS["kMsgUnzipFailed"]
DEFAULT_SHORTCUT = _TEXTS["kDefaultShortcutName"]
SHORTCUT_DESCRIPTION = _TEXTS["kShortcutDescription"]
PROXY_LOGON_CAPTION = _TEXTS["kCaptionProxyLogon"]
PROXY_LOGON_MESSAGE = _TEXTS["kFmtProxyLogon"]  # %s: the proxy's host and port

# A configured error page on a port nothing listens on: the recording browser only notes it.
ERROR_URL = "http://127.0.0.1:9/corva-error-page"
