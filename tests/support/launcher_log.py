"""The launcher's log as an admin reads it: %LOCALAPPDATA%\\CorvaSoft\\Trevalion\\launcher.log
of the prefix's one user, its lines parsed into the time, the process id, the event and its
key=value details (quoted values unescaped as the launcher escapes them).
"""
import re
import shutil
from dataclasses import dataclass, field

LINE = re.compile(r"(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) pid=(?P<pid>\d+) (?P<event>[a-z-]+)"
                  r"(?P<details>( [a-z-]+=(\"([^\"\\]|\\.)*\"|[^\s\"]+))*)$")
DETAIL = re.compile(r" (?P<key>[a-z-]+)=(?:\"(?P<quoted>(?:[^\"\\]|\\.)*)\"|(?P<plain>[^\s\"]+))")
ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "\"": "\"", "\\": "\\"}


@dataclass
class LogLine:
    time: str
    pid: int
    event: str
    details: dict = field(default_factory=dict)
    text: str = ""


def _unescape(text):
    out, raw = bytearray(), text.encode("utf-8")
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and raw[i + 1:i + 2] == b"x":
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        elif raw[i:i + 1] == b"\\":
            out += ESCAPES[chr(raw[i + 1])].encode()
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", errors="replace")


def parse(text):
    """The log's lines; a line that is not one whole well-formed line raises ValueError."""
    lines = []
    for raw in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        match = LINE.match(raw)
        if not match:
            raise ValueError(f"not a log line: {raw!r}")
        details = {m["key"]: _unescape(m["quoted"]) if m["quoted"] is not None else m["plain"]
                   for m in DETAIL.finditer(match["details"])}
        lines.append(LogLine(match["time"], int(match["pid"]), match["event"], details, raw))
    return lines


def folder(wine):
    users = [user for user in (wine.drive_c / "users").iterdir() if user.is_dir() and user.name.lower() != "public"]
    assert len(users) == 1, users
    return users[0] / "AppData" / "Local" / "CorvaSoft" / "Trevalion"


def path(wine):
    return folder(wine) / "launcher.log"


def clear(wine):
    """No log, nor anything a test put where it goes."""
    for name in ("launcher.log", "launcher.1.log"):
        entry = folder(wine) / name
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink(missing_ok=True)


def read(wine):
    log = path(wine)
    return parse(log.read_text(encoding="utf-8")) if log.is_file() else []


def runs(lines):
    """The lines of each process, in order of their start."""
    by_pid = {}
    for line in lines:
        by_pid.setdefault(line.pid, []).append(line)
    return list(by_pid.values())


def failures(lines):
    return [line.details for line in lines if line.event == "failure"]
