"""Signed releases under Wine, as a site that publishes them meets them: the launcher
carries only the public key, reads the release file, installs the package it names, and
when the installed program already is the release's, starts it after that one request,
touching nothing, also while the program runs. A tampered package, a release signed by
another key and a missing release fail the download; a pinned launcher whose program is
current asks nothing at all.
"""
import io
import json
import shutil
import subprocess
import sys
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import loopback_http  # noqa: E402
from ui_driver import UiDriver  # noqa: E402
from launcher_texts import DOWNLOAD_FAILED, ERROR_URL  # noqa: E402

RELEASE_PATH = "/site/release"
PACKER = corva_wine.host_tool("corva_pack", "packer")


def make_package(program):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("Trevalion/TrevalionClient.exe", program)
        package.writestr("Trevalion/readme.txt", "Trevalion\r\n")
    return buffer.getvalue()


def packer(*args):
    return subprocess.run([str(PACKER), *map(str, args)], check=True, capture_output=True, text=True).stdout


class Releases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()
        cls.wine.reset_drives()
        cls.client = corva_wine.tool_exe("sample_client").read_bytes()
        cls.root = cls.wine.drive_c / "corva" / "e2e_release"
        shutil.rmtree(cls.root, ignore_errors=True)
        (cls.root / "keys").mkdir(parents=True)
        cls.key = cls.root / "keys" / "site.key"
        cls.public_key = packer("keygen", cls.key).strip()
        cls.other_key = cls.root / "keys" / "other.key"
        packer("keygen", cls.other_key)

    def setUp(self):
        shutil.rmtree(self.wine.install_dir, ignore_errors=True)
        shutil.rmtree(self.root / "work", ignore_errors=True)
        (self.root / "work").mkdir()
        self.wine.clear_recorded_urls()
        self.record = self.root / "client.jsonl"
        self.record.unlink(missing_ok=True)
        self.requests = []

    def publish(self, name, program, key=None):
        """{path: bytes} of a package holding program and its release, signed with key."""
        package = self.root / "work" / name
        package.write_bytes(make_package(program))
        release = self.root / "work" / "release"
        packer("release", "--key", key or self.key, package, release)
        return {RELEASE_PATH: release.read_bytes(), "/site/" + name: package.read_bytes()}

    def run_launcher(self, files, settings=None, pack_args=(), expect_box=False, timeout=120):
        """Serves files, packs a launcher for the release and runs it; returns its exit code
        and the box it showed (answered with OK), if any."""
        def handler(conn, request):
            self.requests.append(request.target)
            path = request.target.split("?", 1)[0]
            if path not in files:
                return loopback_http.serve_status(404, b"not found", "Not Found")(conn, request)
            return loopback_http.serve_bytes(files[path])(conn, request)

        with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=timeout * corva_wine.TIME_FACTOR) as server:
            settings = settings or {"UpdateUrl": server.url(RELEASE_PATH), "PackagePublicKey": self.public_key}
            settings = {"ErrorUrl": ERROR_URL, "ServerUrl": "srv:9068", **settings}
            launcher = corva_wine.pack(corva_wine.launcher_exe(), settings, self.root / "CorvaTrevalionLauncher.exe",
                                       pack_args)
            client_env = {"CORVA_SAMPLE_CLIENT_RECORD": self.wine.win_path(self.record), "CORVA_SAMPLE_CLIENT_EXIT": "0"}
            process = self.wine.start(launcher, cwd=self.root / "work", extra_env=client_env)
            try:
                box = None
                if expect_box:
                    ui = UiDriver(self.wine)
                    box = ui.wait_message_box(timeout=60)
                    ui.press("OK", wait=10)
                return process.wait(timeout), box
            finally:
                process.kill()

    def installed(self):
        folder = self.wine.install_dir
        return {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}

    def client_started(self, wait=30):
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and not self.record.exists():
            time.sleep(0.2)
        return [json.loads(line) for line in self.record.read_text(encoding="utf-8").splitlines()] \
            if self.record.exists() else []

    def hold_as_running(self, path):
        """Holds path open as a running program's file is held: read sharing only."""
        flag = self.root / "release-lock.flag"
        flag.unlink(missing_ok=True)
        locker = self.wine.start(corva_wine.tool_exe("file_locker"),
                                 ["--share-read", self.wine.win_path(path), self.wine.win_path(flag)])
        deadline = time.monotonic() + 30
        while "locked" not in locker.stdout():
            self.assertIsNone(locker.poll(), "file_locker ended")
            self.assertLess(time.monotonic(), deadline, "file_locker did not lock")
            time.sleep(0.1)

        def release():
            flag.write_bytes(b"")
            locker.wait(30)
        self.addCleanup(release)
        return release

    def test_installs_a_release_then_starts_a_current_client_after_one_request(self):
        first = self.client + b"\0release 1"
        files = self.publish("client-1.zip", first)
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-1.zip"])
        self.assertEqual(self.installed(), {"Trevalion.exe": first})
        self.assertEqual(len(self.client_started()), 1)

        # The same release again, the program running: only the release file is asked for,
        # nothing in the folder changes, no box, and the client starts.
        target = self.wine.install_dir / "Trevalion.exe"
        before = {p.name: p.stat().st_mtime_ns for p in self.wine.install_dir.iterdir()}
        let_go = self.hold_as_running(target)
        self.record.unlink()
        self.requests.clear()
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH])
        self.assertEqual({p.name: p.stat().st_mtime_ns for p in self.wine.install_dir.iterdir()}, before)
        starts = self.client_started()
        self.assertEqual(len(starts), 1)
        self.assertEqual(starts[0]["args"], "http://srv:9068")
        let_go()

        second = self.client + b"\0release 2"
        files = self.publish("client-2.zip", second)
        self.record.unlink()
        self.requests.clear()
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-2.zip"])
        self.assertEqual(self.installed(), {"Trevalion.exe": second})
        self.assertEqual(len(self.client_started()), 1)

    def test_a_release_it_cannot_trust_fails_the_download(self):
        old = self.client + b"\0installed"
        new = self.client + b"\0new"
        good = self.publish("client-3.zip", new)
        tampered = dict(good, **{"/site/client-3.zip": make_package(new + b"tampered")})
        cases = [
            # name, files served
            ("a tampered package", tampered),
            ("signed by another key", self.publish("client-3.zip", new, key=self.other_key)),
            ("no release file", {"/site/client-3.zip": good["/site/client-3.zip"]}),
            ("a release cut short", dict(good, **{RELEASE_PATH: good[RELEASE_PATH][:-20]})),
        ]
        for name, files in cases:
            with self.subTest(name):
                self.setUp()
                self.wine.install_dir.mkdir(parents=True)
                (self.wine.install_dir / "Trevalion.exe").write_bytes(old)
                code, box = self.run_launcher(files, expect_box=True)
                self.assertEqual(code, 0)
                self.assertEqual((box.get("text"), box.get("caption")), (DOWNLOAD_FAILED, "提示"))
                self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
                self.assertEqual(self.installed(), {"Trevalion.exe": old})
                self.assertEqual(self.client_started(wait=1), [])

    def test_a_pinned_launcher_whose_program_is_current_asks_nothing(self):
        program = self.client + b"\0pinned"
        files = self.publish("client-4.zip", program)
        package = self.root / "work" / "client-4.zip"
        self.wine.install_dir.mkdir(parents=True)
        (self.wine.install_dir / "Trevalion.exe").write_bytes(program)
        code, box = self.run_launcher(files, settings={"UpdateUrl": "http://127.0.0.1:9/site/client-4.zip"},
                                      pack_args=["--package", str(package)])
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [])
        self.assertEqual(self.installed(), {"Trevalion.exe": program})
        self.assertEqual(len(self.client_started()), 1)


if __name__ == "__main__":
    unittest.main()
