"""The Wine test harness: one throw-away WINEPREFIX per test run, in the zh_CN locale (ANSI
code page 936), with winemenubuilder disabled, an Xvfb display, drive letters and types
set per test, and the recording program registered as the handler of http URLs so a test
can read which URL a program opened.

No debugger: Wine's winedbg is disabled, so a program with an unhandled exception ends at
once with the exception's code (its low byte as the exit status) instead of being held by
a debugger, and waiting on a launcher that ended so fails the test with Wine's account of
the exception (LauncherCrashed).

Build folders default to build/win64 and build/host; CORVA_BUILD_WIN64 / CORVA_BUILD_HOST
point elsewhere. CORVA_LAUNCHER_BITS=32 runs the shipped 32-bit launcher of build/win32
(or CORVA_BUILD_WIN32) instead, as 64-bit Windows runs it: in the same 64-bit prefix
through WoW64, where Wine hands it to wine32 (under qemu here) while the test tools stay
64-bit and native. scripts/smoke32.sh does this.
"""
import atexit
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD_WIN64 = Path(os.environ.get("CORVA_BUILD_WIN64", REPO / "build" / "win64"))
SHIPPED_32 = os.environ.get("CORVA_LAUNCHER_BITS", "64") == "32"
BUILD_LAUNCHER = Path(os.environ.get("CORVA_BUILD_WIN32", REPO / "build" / "win32")) if SHIPPED_32 else BUILD_WIN64
# Under qemu (the 32-bit step) Wine runs several times slower: every wait is that much longer
# (a 32-bit launcher's whole update there takes 40 to 90 s; a wait must leave time for a
# second run within the step's limit).
TIME_FACTOR = 3 if SHIPPED_32 else 1
# The 64-bit loader by name where there is one: once wine32 is installed `wine` means the
# 32-bit loader, which would start every 64-bit program under qemu first.
# Without address randomization: Debian's loader has no preloader to hold Wine's fixed
# addresses for it. It is linked at 0x7d000000 and the kernel puts its heap (brk) anywhere in
# the GiB above; now and then the heap covers 0x7ffe0000, the page of the shared user data,
# and the program ends with exit code 1 before its main() ("failed to map the shared user
# data: c0000018", which WINEDEBUG=-all hides). Unrandomized, the heap starts at the loader's
# end. Every Wine process inherits this from the program the harness starts.
WINE = ["setarch", "-R", "/usr/lib/wine/wine64" if Path("/usr/lib/wine/wine64").exists() else "wine"]
BUILD_HOST = Path(os.environ.get("CORVA_BUILD_HOST", REPO / "build" / "host"))
ARTIFACTS = Path(os.environ.get("CORVA_ARTIFACTS", REPO / "artifacts"))

DRIVE_TYPES = {"hd", "cdrom", "floppy", "network"}
INTERNET_SETTINGS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
# The flags of a DefaultConnectionSettings record: what "Internet Options" has ticked.
DIRECT, MANUAL_PROXY, PAC_SCRIPT = 1, 2, 4


def connection_settings(flags, proxy="", bypass="", pac_url=""):
    """The DefaultConnectionSettings record Internet Options writes beside the plain values
    (WinHTTP reads the record): version, change counter, flags, then the proxy list, the
    bypass list and the PAC URL, each with its length; hex for reg add."""
    record = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, pac_url):
        raw = text.encode("ascii")
        record += struct.pack("<I", len(raw)) + raw
    return (record + bytes(32)).hex()


def launcher_exe():
    return BUILD_LAUNCHER / "src" / "CorvaTrevalionLauncher.exe"


def tool_exe(name):
    """A test tool: the 64-bit build's, native under Wine, beside the launcher of either build."""
    return BUILD_WIN64 / "tools" / "test" / name / f"{name}.exe"


def host_tool(name, folder=None):
    return BUILD_HOST / "tools" / (folder or name) / name


class BlockAsWritten(dict):
    """Settings the packer refuses (an unknown key, a URL with a space, a name Windows
    refuses), for the tests of how a launcher reads a block another tool wrote: pack()
    writes them into the block as they are."""


def write_block(launcher, settings, out):
    """A copy of launcher at out with settings appended as a compact GBK JSON block, its
    offset at file offsets 84 and 88: the block format, without the packer's checks."""
    image = Path(launcher).read_bytes()
    block = json.dumps(settings, ensure_ascii=False, separators=(",", ":")).encode("gbk")
    data = bytearray(image + block)
    struct.pack_into("<II", data, 84, len(image), len(image))
    Path(out).write_bytes(data)
    return Path(out)


def pack(launcher, settings, out, extra_args=()):
    """A copy of launcher at out with settings (a dict of strings) as its block."""
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(settings, BlockAsWritten):
        return write_block(launcher, settings, out)
    args = [str(host_tool("corva_pack", "packer")), "pack", str(launcher), str(out), *extra_args]
    # Most tests serve packages made on the fly; the digest is tested where it matters.
    if "UpdateUrl" in settings and "PackageSha256" not in settings and "--package" not in extra_args:
        args.append("--no-digest")
    args += [f"{key}={value}" for key, value in settings.items()]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return out


def rows(table, under_qemu):
    """The rows of a test table to run: all of them, or under qemu (the 32-bit step), where
    every program start costs many seconds, the first under_qemu."""
    return table if TIME_FACTOR == 1 else table[:under_qemu]


def report(text):
    """Says what a test saw, when CORVA_E2E_REPORT is set (the 32-bit step prints it)."""
    if os.environ.get("CORVA_E2E_REPORT"):
        print(f"    saw: {text}", file=sys.stderr, flush=True)


class LauncherCrashed(AssertionError):
    """A program the test started ended on an unhandled exception."""


def unhandled_exception(wine_output):
    """Wine's line about an unhandled exception that ended a program, or None."""
    return next((line.strip() for line in wine_output.splitlines() if line.startswith("wine: Unhandled ")), None)


class WineProcess:
    def __init__(self, popen, out_path, err_path):
        self._popen = popen
        self.out_path = out_path
        self.err_path = err_path
        self.ended_from_outside = False

    def poll(self):
        return self._popen.poll()

    def wait(self, timeout=60):
        """The exit code; a program that ended on an unhandled exception fails the test."""
        code = self._popen.wait(timeout=timeout * TIME_FACTOR)
        self.check_not_crashed()
        return code

    def kill(self):
        """Ends the program as Task Manager would, when it still runs; one that ended on an
        unhandled exception before fails the test."""
        if self._popen.poll() is None:
            self._popen.kill()
            self._popen.wait(timeout=10)
            self.ended_from_outside = True
        else:
            self.check_not_crashed()

    def check_not_crashed(self):
        exception = unhandled_exception(Path(self.err_path).read_text(errors="replace"))
        if exception:
            raise LauncherCrashed(f"the program crashed (exit status {self._popen.returncode}): {exception}\n"
                                  f"Wine printed:\n{self.wine_log(40)}")

    def stdout(self):
        return Path(self.out_path).read_text(errors="replace")

    def wine_log(self, lines=20):
        """The last lines Wine printed for the program: a fatal error says there why it ended."""
        text = Path(self.err_path).read_text(errors="replace").splitlines()
        return "\n".join(text[-lines:]) or "(nothing)"


class WineEnv:
    _shared = None
    _failed = None

    @classmethod
    def shared(cls):
        if cls._shared is None:
            # A prefix that could not be made is not tried again for each test class.
            if cls._failed:
                raise RuntimeError("the shared Wine prefix could not be made") from cls._failed
            try:
                cls._shared = cls()
            except Exception as error:
                cls._failed = error
                raise
            atexit.register(cls._shared.close)
        return cls._shared

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="corva-wine-"))
        self.prefix = self.root / "prefix"
        self.logs = self.root / "logs"
        self.logs.mkdir()
        self._xvfb = None
        self._desktop_holder = None
        self.last_launcher_output = "(no launcher has run)"  # launcher_run's, for later reports
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": os.environ.get("CORVA_WINEDEBUG", "-all"),
            "LC_ALL": "zh_CN.UTF-8",
            "LANG": "zh_CN.UTF-8",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d;winedbg.exe=d",
        })
        self._drives = None
        try:
            self._set_up()
        except BaseException:
            self.close()
            raise
        # Tells a caller that waits outside (the 32-bit step) that the prefix is usable.
        if os.environ.get("CORVA_WINE_READY_MARK"):
            Path(os.environ["CORVA_WINE_READY_MARK"]).touch()

    # -- set-up -------------------------------------------------------------------------

    def _set_up(self):
        if not os.environ.get("CORVA_USE_DISPLAY"):
            self._start_xvfb()
        self._ensure_locale()
        # Wine's own errors stay on while the prefix is made: a step that fails says why.
        tests_debug, self.env["WINEDEBUG"] = self.env["WINEDEBUG"], os.environ.get("CORVA_WINEDEBUG", "fixme-all")
        started = time.monotonic()
        code, out, err = self._wine(["wineboot", "-i"], timeout=300)
        if code != 0:
            raise RuntimeError(f"wineboot -i ended with {code}: {out} {err}")
        self.wait_idle(timeout=300)
        report(f"prefix made in {time.monotonic() - started:.0f} s")
        self.drive_c = self.prefix / "drive_c"
        self._keep_user_folders_inside()
        self._install_wine_fonts()
        self.tools_dir = self.drive_c / "corva"
        self.tools_dir.mkdir(exist_ok=True)
        self._install_recorder()
        self.reset_drives()
        self.reset_connection_settings()
        self.env["WINEDEBUG"] = tests_debug

    def _start_xvfb(self):
        # Xvfb takes the first free display and names it once it listens: test runs side by
        # side never share one.
        read_end, write_end = os.pipe()
        try:
            self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                           "-nolisten", "tcp"], pass_fds=(write_end,),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            # The whole line: Xvfb writes the newline apart and ends when it cannot.
            answer = b""
            deadline = time.monotonic() + 10
            while not answer.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                piece = os.read(read_end, 32) if ready else b""
                if not piece:
                    break
                answer += piece
            number = answer.decode().strip() if answer.endswith(b"\n") else ""
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def _ensure_locale(self):
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
        if "zh_cn.utf8" not in locales:
            raise RuntimeError("the zh_CN.UTF-8 locale is missing: run scripts/setup.sh")

    def _keep_user_folders_inside(self):
        """Wine links the user's Desktop, Documents... to $HOME; a test's shortcut must not
        land there, so they become real folders of the prefix."""
        for user in (self.drive_c / "users").iterdir():
            if not user.is_dir() or user.is_symlink():
                continue
            for folder in user.iterdir():
                if folder.is_symlink():
                    folder.unlink()
                    folder.mkdir()

    def _install_wine_fonts(self):
        """Wine draws the caption buttons with Marlett; put its own fonts where the prefix
        looks, so screenshots show them."""
        fonts = self.drive_c / "windows" / "Fonts"
        for font in Path("/usr/share/wine/fonts").glob("*.ttf"):
            if not (fonts / font.name).exists():
                shutil.copy(font, fonts / font.name)

    def _install_recorder(self):
        recorder = tool_exe("record_url")
        shutil.copy(recorder, self.tools_dir / "record_url.exe")
        command = '"C:\\corva\\record_url.exe" "%1"'
        for scheme in ("http", "https"):
            self.reg_add(f"HKCR\\{scheme}\\shell\\open\\command", None, "REG_SZ", command)
        self.wait_idle()

    def close(self):
        self._release_desktop()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self._xvfb:
            self._xvfb.terminate()
            self._xvfb.wait(timeout=10)
        if not os.environ.get("CORVA_KEEP_PREFIX"):
            shutil.rmtree(self.root, ignore_errors=True)

    def processes(self):
        """This prefix's processes as ps shows them (pid, parent, state, where it waits,
        command line): what a program that does not end is doing."""
        mark = f"WINEPREFIX={self.prefix}".encode()
        pids = []
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and mark in (entry / "environ").read_bytes().split(b"\0"):
                    pids.append(entry.name)
            except OSError:
                continue
        if not pids:
            return "(none)"
        shown = subprocess.run(["ps", "-o", "pid,ppid,stat,wchan:24,etime,args", "-p", ",".join(pids)],
                               capture_output=True, text=True)
        return shown.stdout.strip()

    # -- running programs ---------------------------------------------------------------

    def _wine(self, args, timeout=60, cwd=None):
        tag = f"{time.monotonic_ns()}"
        out_path = self.logs / f"{tag}.out"
        err_path = self.logs / f"{tag}.err"
        # Output goes through files: a wineserver started here would hold a pipe open.
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            result = subprocess.run([*WINE, *map(str, args)], env=self.env, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, timeout=timeout * TIME_FACTOR,
                                    cwd=cwd or self._default_cwd())
        return (result.returncode, out_path.read_text(errors="replace"), err_path.read_text(errors="replace"))

    def _default_cwd(self):
        # A folder on drive C:, so that programs start with a current folder they can reach.
        return self.drive_c if hasattr(self, "drive_c") else self.root

    def run(self, exe, args=(), timeout=60, cwd=None):
        """(exit code, output, Wine's output); a program that ended on an unhandled exception
        fails the test."""
        code, out, err = self._wine([exe, *args], timeout=timeout, cwd=cwd)
        exception = unhandled_exception(err)
        if exception:
            raise LauncherCrashed(f"{exe} crashed (exit status {code}): {exception}\n{err[-3000:]}")
        return code, out, err

    def start(self, exe, args=(), cwd=None, extra_env=None):
        tag = f"{time.monotonic_ns()}"
        out_path = self.logs / f"{tag}.out"
        err_path = self.logs / f"{tag}.err"
        env = dict(self.env, **(extra_env or {}))
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            popen = subprocess.Popen([*WINE, str(exe), *map(str, args)], env=env, stdout=out, stderr=err,
                                     stdin=subprocess.DEVNULL, cwd=cwd or self._default_cwd())
        return WineProcess(popen, out_path, err_path)

    def wait_idle(self, timeout=60):
        """Until the wineserver has ended; only before the persistent one has started."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout * TIME_FACTOR)

    def restart_wineserver(self):
        """A new wineserver that stays up until close, with a program on its desktop all that
        time. Left to itself a wineserver shuts the session down a few seconds after the last
        program ends, and Wine closes a desktop a second after its last program leaves it:
        the next program would start the session's services or the desktop's explorer again,
        and a start of a process is where qemu kills a 32-bit program."""
        self._release_desktop()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60 * TIME_FACTOR)
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=60 * TIME_FACTOR)
        self._hold_desktop()

    def _hold_desktop(self):
        """The UI driver's hold-desktop, until its standard input ends (or the wineserver)."""
        out_path = self.logs / "desktop-holder.out"
        with open(out_path, "wb") as out, open(self.logs / "desktop-holder.err", "wb") as err:
            self._desktop_holder = subprocess.Popen([*WINE, str(tool_exe("ui_driver")), "hold-desktop"], env=self.env,
                                                    stdin=subprocess.PIPE, stdout=out, stderr=err,
                                                    cwd=self._default_cwd())
        deadline = time.monotonic() + 60 * TIME_FACTOR
        while b'"holding"' not in out_path.read_bytes():
            if self._desktop_holder.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the desktop holder did not start: {out_path.read_text(errors='replace')}")
            time.sleep(0.05)

    def _release_desktop(self):
        holder, self._desktop_holder = self._desktop_holder, None
        if holder and holder.poll() is None:
            holder.stdin.close()
            try:
                holder.wait(timeout=30)
            except subprocess.TimeoutExpired:
                holder.kill()

    # -- registry -----------------------------------------------------------------------

    def trust_ca(self, ca_der):
        """Adds a test CA (DER) to the prefix's machine Root store, where the launcher's TLS
        looks; for the 32-bit launcher in the registry's 32-bit view too, which it sees (a
        native run, where a 32-bit tool would cost a start under qemu)."""
        shutil.copy(ca_der, self.tools_dir / "test_ca.der")
        shutil.copy(tool_exe("trust_ca"), self.tools_dir / "trust_ca.exe")
        code, out, err = self.run("C:\\corva\\trust_ca.exe",
                                  ["C:\\corva\\test_ca.der", *(["--32-bit-view"] if SHIPPED_32 else [])])
        if code != 0:
            raise RuntimeError(f"trust_ca failed: {out} {err}")

    def reg_add(self, key, name, type_, data, view=()):
        """view: ("/reg:64",) writes to the 64-bit view by name, as a 64-bit Group Policy client does."""
        args = ["reg", "add", key]
        args += ["/ve"] if name is None else ["/v", name]
        args += ["/t", type_, "/d", str(data), "/f", *view]
        code, out, err = self._wine(args)
        if code != 0:
            raise RuntimeError(f"reg add {key} {name} ended with {code}: {out} {err}")

    def reg_delete(self, key, name=None, view=()):
        args = ["reg", "delete", key] + (["/va"] if name is None else ["/v", name]) + ["/f", *view]
        self._wine(args)

    # -- drives -------------------------------------------------------------------------

    def set_drives(self, drives):
        """Drive letters besides C: (the system drive), as {"d": (unix_dir, "cdrom"), ...}.
        Every other letter is removed; C: stays a fixed disk. Drives as they already are
        cost nothing: a wineserver restart is slow under qemu."""
        if drives == self._drives:
            return
        self._drives = None
        dosdevices = self.prefix / "dosdevices"
        for entry in dosdevices.iterdir():
            name = entry.name.lower()
            if len(name) == 2 and name[1] == ":" and name != "c:":
                entry.unlink()
        types = {"c:": "hd"}
        for letter, (path, kind) in drives.items():
            letter = letter.lower().rstrip(":") + ":"
            if kind not in DRIVE_TYPES:
                raise ValueError(kind)
            Path(path).mkdir(parents=True, exist_ok=True)
            (dosdevices / letter).symlink_to(Path(path).resolve())
            types[letter] = kind
        self.reg_delete("HKLM\\Software\\Wine\\Drives")
        for letter, kind in types.items():
            self.reg_add("HKLM\\Software\\Wine\\Drives", letter, "REG_SZ", kind)
        self.restart_wineserver()
        self._drives = dict(drives)

    def reset_connection_settings(self):
        """Internet Options as the prefix starts with them. The 64-bit runs keep Wine's
        default, automatic detection (WPAD), as on Windows. Under qemu the 32-bit process
        dies ("qemu: uncaught target signal 11") right after WinHTTP's automatic detection
        returns on its thread, so there the prefix says "direct"; the 64-bit runs cover
        the detection."""
        key = INTERNET_SETTINGS + "\\Connections"
        if SHIPPED_32:
            self.reg_add(key, "DefaultConnectionSettings", "REG_BINARY", connection_settings(DIRECT))
        else:
            self.reg_delete(key, "DefaultConnectionSettings")

    def reset_drives(self):
        """Only C: as a fixed disk: the launcher installs to C:\\CorvaSoft\\Trevalion\\."""
        self.set_drives({})

    # -- paths --------------------------------------------------------------------------

    def unix_path(self, win_path):
        drive, rest = win_path[0].lower(), win_path[3:] if len(win_path) > 3 else ""
        base = (self.prefix / "dosdevices" / f"{drive}:").resolve()
        return base.joinpath(*[p for p in rest.replace("\\", "/").split("/") if p])

    def win_path(self, unix_path):
        unix_path = Path(unix_path).resolve()
        drive_c = self.drive_c.resolve()
        try:
            relative = unix_path.relative_to(drive_c)
        except ValueError:
            raise ValueError(f"{unix_path} is not on drive C:") from None
        return "C:\\" + "\\".join(relative.parts)

    @property
    def install_dir(self):
        return self.drive_c / "CorvaSoft" / "Trevalion"

    # -- the recording browser ----------------------------------------------------------

    def recorded_urls(self, wait=0.0):
        log = self.tools_dir / "record_url.log"
        deadline = time.monotonic() + wait * TIME_FACTOR
        while True:
            if log.exists():
                lines = log.read_text(encoding="utf-8").splitlines()
                if lines or time.monotonic() >= deadline:
                    return lines
            elif time.monotonic() >= deadline:
                return []
            time.sleep(0.1)

    def clear_recorded_urls(self):
        (self.tools_dir / "record_url.log").unlink(missing_ok=True)

    def screenshot(self, path):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True, timeout=30)
        return path
