"""The launcher's log under Wine, read as an admin reads it: a successful update's lines name
the package server and never the query string; two launchers started at once each leave
their whole lines; a log grown past its bound is set aside as launcher.1.log; a full disk
leaves its failure line; a log that cannot be written (a folder where it goes, no
LOCALAPPDATA) changes nothing else. The failure tables of the other end-to-end tests assert
each row's `failure kind=` line (404, certificates, a release by another key, a proxy asking
for credentials).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
from launcher_texts import DOWNLOAD_FAILED, ERROR_URL  # noqa: E402
from packages import make_package  # noqa: E402

PACKAGE_PATH = "/site/Trevalion_1.2.3.4.zip"
SECRET = "s3cr3t-t0ken"
MiB = 1024 * 1024


class LauncherLog(launcher_run.LauncherTest):
    folder = "e2e_launcher_log"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = make_package(cls.client)

    def run_update(self, settings=None, **options):
        """Serves the package, runs a launcher for it with a query string that must never be
        logged; returns the exit code and the server's port."""
        with launcher_run.serve_files({PACKAGE_PATH: self.package}) as server:
            url = server.url(PACKAGE_PATH) + f"?token={SECRET}&signature={SECRET}"
            code = self.run_launcher({"UpdateUrl": url, "ErrorUrl": ERROR_URL, **(settings or {})}, **options)
            return code, server.port

    def assert_updated(self, code):
        self.assertEqual(code, 0)
        self.assertTrue(self.record.started(), "the client did not start")
        self.assertEqual((self.wine.install_dir / "Trevalion.exe").read_bytes(), self.client)
        self.assertEqual(self.wine.recorded_urls(), [], "no error page")

    def test_a_success_names_the_package_server_and_no_query_string(self):
        code, port = self.run_update({"ServerUrl": f"srv:9068/?pass={SECRET}"})
        self.assert_updated(code)
        text = launcher_log.path(self.wine).read_text(encoding="utf-8")
        self.assertNotIn(SECRET, text)
        self.assertNotIn("?", text)
        lines = launcher_log.read(self.wine)
        self.assertEqual(len(launcher_log.runs(lines)), 1)
        events = [line.event for line in lines]
        self.assertEqual(events, ["start", "install-folder", "recovery", "update", "program-trust", "request",
                                  "download", "install", "install", "shortcut", "client", "end"])
        start, request, client, end = (lines[events.index(event)] for event in ("start", "request", "client", "end"))
        self.assertEqual(start.details["version"], "1.0.0.0")
        self.assertTrue(start.details["program"].lower().endswith("\\e2e_launcher_log\\corvatrevalionlauncher.exe"),
                        start.details)
        self.assertEqual(start.details["settings"], "UpdateUrl,ServerUrl,ErrorUrl")
        self.assertEqual(start.details["update-url"], f"http://127.0.0.1:{port}")
        self.assertEqual(request.details, {"url": f"http://127.0.0.1:{port}{PACKAGE_PATH}", "route": "direct",
                                           "status": "200", "bytes": str(len(self.package)),
                                           "ms": request.details["ms"]})
        self.assertEqual(client.details["started"], "yes")
        self.assertEqual(client.details["path"].lower(), "c:\\corvasoft\\trevalion\\trevalion.exe")
        self.assertEqual(end.details["exit"], "0")
        corva_wine.report("the log of an update:\n" + text)

    def test_two_launchers_at_once_leave_whole_lines(self):
        with launcher_run.serve_files({PACKAGE_PATH: self.package}) as server:
            launcher = launcher_run.pack_launcher({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL},
                                                  self.root / launcher_run.LAUNCHER_NAME)
            processes = [self.wine.start(launcher, cwd=self.work, extra_env=self.record.env()) for _ in range(3)]
            try:
                codes = [process.wait(120) for process in processes]
            finally:
                for process in processes:
                    process.kill()
        self.assertEqual(codes, [0, 0, 0])
        runs = launcher_log.runs(launcher_log.read(self.wine))  # raises on a line that is not whole
        self.assertEqual(len(runs), 3)
        for run in runs:
            self.assertEqual((run[0].event, run[-1].event), ("start", "end"))
        self.assertEqual(sorted(run[1].event for run in runs), ["already-running", "already-running",
                                                                 "install-folder"])

    def test_a_log_past_its_bound_is_set_aside(self):
        folder = launcher_log.folder(self.wine)
        folder.mkdir(parents=True, exist_ok=True)
        line = "2026-12-18T09:30:01.042+08:00 pid=1 request url=http://127.0.0.1:1/a route=direct status=200\n"
        earlier = line * (MiB // len(line))
        launcher_log.path(self.wine).write_text(earlier, encoding="utf-8")
        code, _ = self.run_update()
        self.assert_updated(code)
        self.assertEqual((folder / "launcher.1.log").read_text(encoding="utf-8"), earlier)
        self.assertEqual(launcher_log.read(self.wine)[0].event, "start")

    def test_a_full_disk_leaves_its_failure_line(self):
        """The install folder on a drive of its own, a tmpfs smaller than the package."""
        disk = Path(tempfile.mkdtemp(prefix="corva-full-disk-"))
        self.addCleanup(shutil.rmtree, disk, True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)],
                                 capture_output=True).returncode == 0
        if not mounted:
            self.skipTest("no small disk can be made here (mount needs root)")
        self.addCleanup(subprocess.run, ["umount", str(disk)], check=False)
        self.addCleanup(self.wine.reset_drives)
        self.wine.set_drives({"d": (disk, "hd")})
        large = make_package(self.client + os.urandom(MiB))
        with launcher_run.serve_files({PACKAGE_PATH: large}) as server:
            boxes = []
            code = self.run_launcher({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL},
                                     while_running=lambda _: boxes.append(launcher_run.answer_box(self.wine)))
        self.assertEqual(code, 0)
        self.assertEqual(boxes[0].get("text"), DOWNLOAD_FAILED)
        failure = self.assert_failure_logged("disk-full", host="127.0.0.1")
        self.assertEqual(failure["code"], "112")  # ERROR_DISK_FULL
        self.assertNotIn("\ufffd", failure["error"] + failure["text"], "the system's words in UTF-8")
        install = next(line for line in launcher_log.read(self.wine) if line.event == "install-folder")
        self.assertEqual(install.details["path"].lower(), "d:\\corvasoft\\trevalion\\")

    def test_a_log_that_cannot_be_written_changes_nothing(self):
        def folder_in_the_way():
            launcher_log.path(self.wine).mkdir(parents=True)
            return {}


        def without_local_app_data():
            # Wine gives every program it starts from Linux the variable again; a program
            # started by another Windows program inherits that one's environment as it is.
            def batch(launcher):
                script = self.work / "without_local_app_data.bat"
                script.write_bytes(b"@set LOCALAPPDATA=\r\n@start /wait \"\" \"%s\"\r\n@exit %%ERRORLEVEL%%\r\n"
                                   % self.wine.win_path(launcher).encode("ascii"))
                return script
            return {"after_packing": batch}

        cases = [
            ("a folder named launcher.log", folder_in_the_way),
            ("no LOCALAPPDATA", without_local_app_data),
        ]
        for name, arrange in cases:
            with self.subTest(name):
                self.setUp()
                shutil.rmtree(launcher_log.folder(self.wine), ignore_errors=True)
                options = arrange()
                code, _ = self.run_update(**options)
                self.assert_updated(code)
                self.assertFalse(launcher_log.path(self.wine).is_file())
                self.assertFalse((launcher_log.folder(self.wine) / "launcher.1.log").exists())


if __name__ == "__main__":
    unittest.main()
