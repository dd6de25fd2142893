"""A reader of Windows shell link (.lnk) files written from the published format
(MS-SHLLINK), independent of any Windows or Wine code: tests and the demo use it to read
back the shortcut the launcher wrote.

Only what a reader of our shortcuts needs: the header's flags, the target from the link
information (local base path and common path suffix), and the string data (description,
relative path, working folder, arguments, icon location). ANSI text is decoded as code
page 936.
"""
import struct
from dataclasses import dataclass

HEADER_SIZE = 0x4C
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80

VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1

ANSI = "gbk"


class LinkFormatError(ValueError):
    pass


@dataclass
class ShellLink:
    flags: int
    show_command: int
    target: str = ""
    description: str = ""
    relative_path: str = ""
    working_dir: str = ""
    arguments: str = ""
    icon_location: str = ""


def _u16(data, at):
    if at + 2 > len(data):
        raise LinkFormatError(f"truncated at {at}")
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    if at + 4 > len(data):
        raise LinkFormatError(f"truncated at {at}")
    return struct.unpack_from("<I", data, at)[0]


def _c_string(data, at, end):
    if at >= end:
        raise LinkFormatError(f"string offset {at} outside its structure")
    stop = data.find(b"\0", at, end)
    if stop < 0:
        raise LinkFormatError(f"unterminated string at {at}")
    return data[at:stop].decode(ANSI)


def _link_info_target(data, at):
    size = _u32(data, at)
    end = at + size
    if size < 0x1C or end > len(data):
        raise LinkFormatError("bad LinkInfo size")
    flags = _u32(data, at + 8)
    if not flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        return "", end
    base = _c_string(data, at + _u32(data, at + 16), end)
    suffix = _c_string(data, at + _u32(data, at + 24), end)
    return base + suffix, end


def _string_data(data, at, unicode):
    count = _u16(data, at)
    at += 2
    size = count * 2 if unicode else count
    if at + size > len(data):
        raise LinkFormatError("truncated string data")
    raw = data[at:at + size]
    text = raw.decode("utf-16-le") if unicode else raw.decode(ANSI)
    # Some writers count the terminating NUL as a character.
    return text.rstrip("\0"), at + size


def parse(data: bytes) -> ShellLink:
    if len(data) < HEADER_SIZE or _u32(data, 0) != HEADER_SIZE or data[4:20] != LINK_CLSID:
        raise LinkFormatError("not a shell link")
    flags = _u32(data, 20)
    link = ShellLink(flags=flags, show_command=_u32(data, 60))
    at = HEADER_SIZE
    if flags & HAS_ID_LIST:
        at += 2 + _u16(data, at)
    if flags & HAS_LINK_INFO:
        link.target, at = _link_info_target(data, at)
    unicode = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                       (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon_location")):
        if flags & flag:
            text, at = _string_data(data, at, unicode)
            setattr(link, name, text)
    return link


def read(path) -> ShellLink:
    with open(path, "rb") as file:
        return parse(file.read())


if __name__ == "__main__":
    import sys
    for path in sys.argv[1:]:
        print(path, read(path))
