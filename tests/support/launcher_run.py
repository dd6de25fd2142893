"""Packing and running the launcher in an end-to-end test: a loopback site for the files a
test publishes, the launcher packed for it and run under Wine, the sample client's record of
how the launcher started it, and LauncherTest, the fixture of the tests that update an
install folder.
"""
import json
import os
import shutil
import subprocess
import time
import unittest

import corva_wine
import launcher_log
import loopback_http
from launcher_texts import DOWNLOAD_FAILED, ERROR_URL
from ui_driver import UiDriver, UiTimeout

LAUNCHER_NAME = "CorvaTrevalionLauncher.exe"
# A Unix account other than the one Wine runs as: Wine reports it as another owner.
ANOTHER_ACCOUNT = 65534


def serve_files(files, tls=None, timeout=120):
    """A loopback site for {path: bytes or handler}; other paths are answered 404."""
    table = {path: body if callable(body) else loopback_http.serve_bytes(body) for path, body in files.items()}
    return loopback_http.ScriptedServer(loopback_http.route(table), max_requests=5,
                                        lifetime=timeout * corva_wine.TIME_FACTOR, tls=tls)


class ClientRecord:
    """The file where the sample client, once the launcher starts it, notes the start: a JSON
    line with its program, arguments and folder."""

    def __init__(self, wine, path, exit_ms=0):
        self.wine = wine
        self.path = path
        self.exit_ms = exit_ms  # how long the client shows its window before it ends

    def env(self):
        return {"CORVA_SAMPLE_CLIENT_RECORD": self.wine.win_path(self.path),
                "CORVA_SAMPLE_CLIENT_EXIT": str(self.exit_ms)}

    def started(self, wait=30):
        """Whether the client started, within wait seconds."""
        deadline = time.monotonic() + wait * corva_wine.TIME_FACTOR
        while time.monotonic() < deadline and not self.path.exists():
            time.sleep(0.2)
        return self.path.exists()

    def starts(self, wait=30, settle=0.0):
        """Each start recorded, once the first came within wait seconds; settle waits that much
        longer for a second one."""
        self.started(wait)
        time.sleep(settle)
        if not self.path.exists():
            return []
        return [json.loads(line) for line in self.path.read_text(encoding="utf-8").splitlines()]

    def clear(self):
        self.path.unlink(missing_ok=True)


def bench_folder(name):
    """What a benchmark under Wine starts from: the shared Wine environment with the drives
    the tests leave, and an empty folder C:\\corva\\<name>."""
    wine = corva_wine.WineEnv.shared()
    wine.reset_drives()
    root = wine.drive_c / "corva" / name
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    return wine, root


def time_to_client_start(wine, launcher, record, cwd, limit=120, args=()):
    """Starts `launcher` (with args) and returns the seconds until the client it starts
    notes its start in `record` (cleared first), once the launcher has ended; for
    benchmarks."""
    record.clear()
    began = time.monotonic()
    process = wine.start(launcher, list(args), cwd=cwd, extra_env=record.env())
    while not record.path.exists():
        if time.monotonic() - began > limit:
            process.kill()
            raise RuntimeError("the client did not start")
        time.sleep(0.002)
    seconds = time.monotonic() - began
    process.wait(60)
    return seconds


def answer_box(wine, button="OK"):
    """Waits for a message box, presses button and returns what the box showed."""
    ui = UiDriver(wine)
    box = ui.wait_message_box(timeout=60)
    ui.press(button, wait=10)
    return box


def restore_owner(path, uid, gid):
    if path.exists():
        os.chown(path, uid, gid)


def assert_failure_logged(test, wine, kind, **details):
    """The log holds one run, which ended with exit 0 after one failure line of kind (and
    these details); returns that line's details."""
    lines = launcher_log.read(wine)
    runs = launcher_log.runs(lines)
    test.assertEqual(len(runs), 1, [line.text for line in lines])
    run = runs[0]
    test.assertEqual(run[0].event, "start")
    test.assertEqual((run[-1].event, run[-1].details.get("exit")), ("end", "0"))
    failures = launcher_log.failures(run)
    test.assertEqual([failure["kind"] for failure in failures], [kind], [line.text for line in run])
    for key, value in details.items():
        test.assertEqual(failures[0].get(key), value, failures[0])
    corva_wine.report("logged: " + next(line.text for line in run if line.event == "failure"))
    return failures[0]


def pack_launcher(settings, out, pack_args=()):
    """The launcher at out with settings as its block; None: the launcher as built, no block."""
    if settings is None:
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(corva_wine.launcher_exe(), out)
        return out
    return corva_wine.pack(corva_wine.launcher_exe(), settings, out, pack_args)


def start_launcher(wine, settings, out, *, pack_args=(), after_packing=None, args=(), cwd=None, client=None,
                   extra_env=None):
    """Packs the launcher at out and starts it in cwd. after_packing(launcher) gives the file
    to start instead (a signed copy, another block); client: the ClientRecord to start the
    sample client with; extra_env: more of the launcher's environment."""
    launcher = pack_launcher(settings, out, pack_args)
    if after_packing:
        launcher = after_packing(launcher)
    return wine.start(launcher, args, cwd=cwd, extra_env={**(client.env() if client else {}), **(extra_env or {})})


def log_tail(wine, lines=12):
    """The launcher's last log lines, for a failure's report."""
    return "\n".join(line.text for line in launcher_log.read(wine)[-lines:]) or "(nothing)"


def last_run(wine):
    """How the last launcher's run ended, for the report of a check made after its end."""
    return f"the launcher's log ended with:\n{log_tail(wine)}\nWine printed:\n{wine.last_launcher_output}"


def where_it_stood(wine, process):
    """What a launcher that did not do what a test waits for was doing, for its report."""
    return (f"the launcher's log ended with:\n{log_tail(wine)}\nWine printed:\n{process.wine_log(30)}\n"
            f"the prefix's processes:\n{wine.processes()}")


def run_launcher(wine, settings, out, *, while_running=None, timeout=120, **start):
    """start_launcher, then while_running(process), which may answer boxes or end the launcher
    from outside; waits for the end. Returns the exit code, or None when it was ended from
    outside. The launcher is ended on every way out."""
    process = start_launcher(wine, settings, out, **start)
    try:
        if while_running:
            while_running(process)
        code = None if process.ended_from_outside else process.wait(timeout)
        # For a later report: under qemu, a launcher that qemu killed ends with exit code 0.
        wine.last_launcher_output = process.wine_log(30)
        return code
    except subprocess.TimeoutExpired as timed_out:
        raise LauncherDidNotEnd(f"{timed_out}\n{where_it_stood(wine, process)}") from None
    except UiTimeout as waited:  # a box or a state that did not come: what the launcher was doing
        raise UiTimeout(f"{waited}\n{where_it_stood(wine, process)}") from None
    finally:
        process.kill()


class LauncherDidNotEnd(AssertionError):
    """The launcher still ran when the test's time for it was up."""


class LauncherTest(unittest.TestCase):
    """Tests that run launchers in C:\\corva\\<folder>\\work, emptied before each test like the
    install folder, the recorded URLs and the launcher's log; self.record is the sample
    client's record there."""
    folder = None

    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()
        cls.wine.reset_drives()
        cls.client = corva_wine.tool_exe("sample_client").read_bytes()
        cls.root = cls.wine.drive_c / "corva" / cls.folder
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.root.mkdir(parents=True)

    def setUp(self):
        shutil.rmtree(self.wine.install_dir, ignore_errors=True)
        self.work = self.root / "work"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir()
        self.wine.clear_recorded_urls()
        launcher_log.clear(self.wine)
        self.record = ClientRecord(self.wine, self.work / "client.jsonl")

    def install_program(self, program):
        """Trevalion.exe as an earlier run left it; returns its path."""
        target = self.wine.install_dir / "Trevalion.exe"
        target.parent.mkdir(parents=True)
        target.write_bytes(program)
        return target

    def give_to_another_account(self, target):
        """Makes target, its folder and the folder above it another account's (another Unix
        uid, which Wine reports as another owner) until the test ends: the folder above
        outlives setUp's cleaning, and other tests must not find it so."""
        paths = [target, target.parent, target.parent.parent]
        for path in paths:
            stat = path.stat()
            self.addCleanup(restore_owner, path, stat.st_uid, stat.st_gid)
            os.chown(path, ANOTHER_ACCOUNT, ANOTHER_ACCOUNT)

    def assert_failure_logged(self, kind, **details):
        """The log holds one run, which ended with exit 0 after one failure line of kind (and
        these details); returns that line's details."""
        return assert_failure_logged(self, self.wine, kind, **details)

    def assert_installed(self):
        """The client from the package is in place and started, and no error page opened."""
        self.assertTrue(self.record.started(), f"the client did not start; {last_run(self.wine)}")
        self.assertEqual((self.wine.install_dir / "Trevalion.exe").read_bytes(), self.client)
        self.assertEqual(self.wine.recorded_urls(), [], "no error page on success")

    def assert_download_failed(self, box):
        """The failed-download course: its box, then the error page; no client installed."""
        self.assertEqual(box, DOWNLOAD_FAILED)
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertFalse((self.wine.install_dir / "Trevalion.exe").exists())

    def run_launcher(self, settings, **options):
        """run_launcher for a launcher packed in the class's folder, started in self.work."""
        return run_launcher(self.wine, settings, self.root / LAUNCHER_NAME, cwd=self.work, client=self.record,
                            **options)
