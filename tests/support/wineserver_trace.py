"""What a program asked the wineserver for, read from the server's request trace
(wineserver -d1). Wine 8 keeps no security descriptor of a file: it turns the access list
a program gives into the file's mode and answers any later question with one made from
the mode. What a program asked for is therefore read from the requests themselves: a new
file's descriptor travels in its create_file request, a changed one in set_security_object.
"""
import contextlib
import re
import subprocess
import time

# Control bits and the security information flags as the trace prints them, in hex.
SE_DACL_PRESENT = 0x0004
SE_DACL_PROTECTED = 0x1000
DACL_SECURITY_INFORMATION = 0x00000004
PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000

_REQUEST = re.compile(r"^(?P<thread>[0-9a-f]{4}): (?P<call>\w+)\( (?P<args>.*) \)$")
_REPLY = re.compile(r"^(?P<thread>[0-9a-f]{4}): (?P<call>\w+)\(\) = (?P<status>\w+)(?: \{ (?P<args>.*) \})?$")
_NAME = re.compile(r'name=L"(?P<name>(?:[^"\\]|\\.)*)"')
_HANDLE = re.compile(r"\bhandle=(?P<handle>[0-9a-f]+)")
_SD = re.compile(r"sd=\{control=(?P<control>[0-9a-f]+),owner=(?P<owner>[^,]*),group=[^,]*,sacl=\{[^}]*\},"
                 r"dacl=\{(?P<dacl>(?:\{[^}]*\},?)*)\}\}")
_ACE = re.compile(r"\{type=(?P<type>\w+),flags=(?P<flags>[0-9a-f]+),mask=(?P<mask>[0-9a-f]+),sid=(?P<sid>[^}]+)\}")


def _descriptor(text):
    sd = _SD.search(text)
    if not sd:
        return None
    aces = [(ace["type"], int(ace["flags"], 16), int(ace["mask"], 16), ace["sid"])
            for ace in _ACE.finditer(sd["dacl"])]
    return {"control": int(sd["control"], 16), "owner": sd["owner"], "dacl": aces}


def _windows_name(traced):
    """\\??\\C:\\CorvaSoft\\ as printed (backslashes doubled) -> C:\\CorvaSoft"""
    name = traced.replace("\\\\", "\\")
    return name.removeprefix("\\??\\").rstrip("\\")


def folder_security_requests(trace):
    """The security descriptors a traced run asked for, in order, as
    (call, Windows path, security information or None, descriptor) with the descriptor
    {"control", "owner", "dacl": [(type, flags, mask, sid), ...]}; only requests that
    carried an access list."""
    requests = []
    opening = {}  # thread -> the name its open or create request is waiting for
    names = {}  # handle -> the name it was opened with
    for line in trace.splitlines():
        request = _REQUEST.match(line)
        if request:
            args = request["args"]
            if request["call"] in ("create_file", "open_file_object"):
                name = _NAME.search(args)
                if name:
                    opening[request["thread"]] = _windows_name(name["name"])
                sd = _descriptor(args)
                if request["call"] == "create_file" and sd and sd["dacl"] and name:
                    requests.append(("create_file", _windows_name(name["name"]), None, sd))
            elif request["call"] == "set_security_object":
                handle = _HANDLE.search(args)
                info = re.search(r"security_info=([0-9a-f]+)", args)
                sd = _descriptor(args)
                if sd and sd["dacl"] and handle:
                    requests.append(("set_security_object", names.get(handle["handle"]), int(info[1], 16), sd))
            continue
        reply = _REPLY.match(line)
        if reply and reply["thread"] in opening and reply["call"] in ("create_file", "open_file_object"):
            name = opening.pop(reply["thread"])
            handle = _HANDLE.search(reply["args"] or "")
            if reply["status"] == "0" and handle:
                names[handle["handle"]] = name
    return requests


@contextlib.contextmanager
def traced_wineserver(wine, trace_path):
    """Runs the block with a wineserver that writes its request trace to trace_path; the
    ordinary persistent server takes over afterwards."""
    subprocess.run(["wineserver", "-k"], env=wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine.env, timeout=60)
    with open(trace_path, "wb") as trace:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=wine.env, stdout=subprocess.DEVNULL,
                                  stderr=trace)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and b"wineserver: starting" not in open(trace_path, "rb").read(4096):
            time.sleep(0.05)
        yield
    finally:
        subprocess.run(["wineserver", "-k"], env=wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server.wait(timeout=60)
        wine.restart_wineserver()


FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE = 0x1, 0x2, 0x4
_ACCESS_AND_SHARING = re.compile(r"\baccess=(?P<access>[0-9a-f]+), sharing=(?P<sharing>[0-9a-f]+)")
_IMAGE = re.compile(r'imagepath=L"(?P<image>(?:[^"\\]|\\.)*)"')


def file_opens(trace, path):
    """Each handle a traced run opened on the file at path (a Windows path, any letter case),
    in order, as {"thread", "handle", "access", "sharing", "opened"}: opened is the line of
    the open's reply."""
    lines = trace.splitlines()
    wanted = path.lower()
    opens = []
    pending = {}  # thread -> (access, sharing) of its open of path, waiting for the reply
    for number, line in enumerate(lines):
        request = _REQUEST.match(line)
        if request and request["call"] in ("create_file", "open_file_object"):
            name = _NAME.search(request["args"])
            flags = _ACCESS_AND_SHARING.search(request["args"])
            if name and flags and _windows_name(name["name"]).lower() == wanted:
                pending[request["thread"]] = (int(flags["access"], 16), int(flags["sharing"], 16))
            continue
        reply = _REPLY.match(line)
        if reply and reply["call"] in ("create_file", "open_file_object") and reply["thread"] in pending:
            access, sharing = pending.pop(reply["thread"])
            handle = _HANDLE.search(reply["args"] or "")
            if reply["status"] == "0" and handle:
                opens.append({"thread": reply["thread"], "handle": handle["handle"], "access": access,
                              "sharing": sharing, "opened": number})
    return opens


def closed_at(trace, handle, after, threads):
    """The line of the first close_handle of handle after line `after` by one of threads
    (handle numbers are per process: name the threads of the one that opened it); None when
    it stayed open to the end of the trace."""
    close = f"close_handle( handle={handle} )"
    for number, line in enumerate(trace.splitlines()):
        if number > after and line.endswith(close) and line[:4] in threads:
            return number
    return None


def _succeeded(trace, call, wanted):
    """(thread, line of the reply) of each `call` request whose arguments wanted(args)
    accepts and that succeeded."""
    answered = []
    pending = set()
    for number, line in enumerate(trace.splitlines()):
        request = _REQUEST.match(line)
        if request and request["call"] == call:
            if wanted(request["args"]):
                pending.add(request["thread"])
            continue
        reply = _REPLY.match(line)
        if reply and reply["call"] == call and reply["thread"] in pending:
            pending.discard(reply["thread"])
            if reply["status"] == "0":
                answered.append((reply["thread"], number))
    return answered


def _names(pattern, path):
    """Whether the arguments' name (by pattern) is the Windows path, any letter case."""
    def wanted(args):
        found = pattern.search(args)
        return bool(found) and _windows_name(found[1]).lower() == path.lower()
    return wanted


def process_starts(trace, image):
    """(thread, line of the reply) of each process created for the program at image (a
    Windows path, any letter case)."""
    return _succeeded(trace, "new_process", _names(_IMAGE, image))


def last_rename_to(trace, path):
    """The line of the reply to the last rename that gave a file the name path (a Windows
    path, any letter case); -1 when none did."""
    renames = _succeeded(trace, "set_fd_name_info", _names(_NAME, path))
    return renames[-1][1] if renames else -1
