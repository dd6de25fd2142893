"""A cut package download under Wine continues where it stopped: within the run (the rest
asked for with Range after the server closed early), and at the next start after a run
ended from outside (the kept download and its record, continued with If-Range). A server
that ignores Range still installs; a new package drops the old kept download. The server's
log tells the ranges asked for and the bytes served.
"""
import os
import re
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
from packages import make_package  # noqa: E402
from launcher_texts import ERROR_URL  # noqa: E402

PACKAGE_PATH = "/site/client.zip"
ETAG = '"v1"'
KEPT = ("CorvaKelZip.temp", "CorvaKelZip.resume")


class PackageServer:
    """A handler that serves one package with a strong ETag, honours Range and If-Range
    (unless told to ignore them), and logs each request's Range and the body bytes sent.
    cut_after: the first answer closes after that many body bytes; delay: seconds between
    pieces of 64 KiB."""

    def __init__(self, package, cut_after=None, delay=0.0, honour_range=True):
        self.package = package
        self.cut_after = cut_after
        self.delay = delay
        self.honour_range = honour_range
        self.log = []  # (Range, If-Range, Accept-Encoding, status, bytes sent)
        self._lock = threading.Lock()

    def __call__(self, conn, request):
        ranged = request.header("Range")
        if_range = request.header("If-Range")
        start = 0
        status = 200
        match = re.fullmatch(r"bytes=(\d+)-", ranged or "")
        if self.honour_range and match and (if_range is None or if_range == ETAG):
            start = int(match.group(1))
            status = 206
        body = self.package[start:]
        head = f"HTTP/1.1 {status} Status\r\nContent-Length: {len(body)}\r\nETag: {ETAG}\r\n"
        if status == 206:
            head += f"Content-Range: bytes {start}-{len(self.package) - 1}/{len(self.package)}\r\n"
        conn.sendall((head + "Connection: close\r\n\r\n").encode("latin-1"))
        with self._lock:
            limit, self.cut_after = self.cut_after, None
        sent = 0
        try:
            while sent < len(body) and (limit is None or sent < limit):
                piece = body[sent:sent + min(65536, (limit - sent) if limit is not None else 65536)]
                conn.sendall(piece)
                sent += len(piece)
                if self.delay:
                    time.sleep(self.delay)
        finally:
            self.log.append((ranged, if_range, request.header("Accept-Encoding"), status, sent))
        return False

    def bytes_served(self):
        return sum(entry[4] for entry in self.log)


class ResumeTest(launcher_run.LauncherTest):
    folder = "e2e_resume"

    def setUp(self):
        super().setUp()
        # Random bytes: the package is as large as the program, 4 MiB.
        self.program = self.client + b"\0" + os.urandom(4 * 1024 * 1024)
        self.package = make_package(self.program, folder="Trevalion")
        self.package_file = self.work / "client.zip"
        self.package_file.write_bytes(self.package)
        self.current = None
        self.site = launcher_run.serve_files({PACKAGE_PATH: lambda conn, request: self.current(conn, request)},
                                             timeout=300)
        self.site.__enter__()
        self.addCleanup(self.site.stop)

    def run_pinned(self, server, package_file=None, kill_when=None):
        """A launcher pinned to the package (its digest packed in) run against server on the
        test's one site (one URL for every run); with kill_when(), ended from outside once
        that turns true. Returns the exit code."""

        def watch(process):
            deadline = time.monotonic() + 120 * corva_wine.TIME_FACTOR
            while not kill_when():
                self.assertIsNone(process.poll(), "the launcher ended before it could be killed")
                self.assertLess(time.monotonic(), deadline, "the moment to kill the launcher never came")
                time.sleep(0.01)
            process.kill()

        self.current = server
        settings = {"UpdateUrl": self.site.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, "ServerUrl": "srv:9068"}
        return self.run_launcher(settings, pack_args=["--package", str(package_file or self.package_file)],
                                 while_running=watch if kill_when else None)

    def kept(self):
        return {name: (self.wine.install_dir / name).exists() for name in KEPT}

    def kill_midway(self):
        """A run ended from outside with part of the package on the disk; returns the size kept."""
        temp = self.wine.install_dir / KEPT[0]
        server = PackageServer(self.package, delay=0.05)
        code = self.run_pinned(server, kill_when=lambda: temp.exists() and temp.stat().st_size >= 1024 * 1024)
        self.assertIsNone(code)
        self.assertEqual(self.kept(), {KEPT[0]: True, KEPT[1]: True})
        kept = temp.stat().st_size
        self.assertLess(kept, len(self.package))
        self.assertEqual(temp.read_bytes(), self.package[:kept])
        return kept

    def assert_installed(self, code):
        self.assertEqual(code, 0)
        self.assertEqual((self.wine.install_dir / "Trevalion.exe").read_bytes(), self.program)
        self.assertEqual(self.kept(), {KEPT[0]: False, KEPT[1]: False})
        self.assertEqual(self.wine.recorded_urls(), [])

    def test_a_cut_within_the_run_continues_from_the_byte_it_stopped_at(self):
        cut = 1536 * 1024
        server = PackageServer(self.package, cut_after=cut)
        self.assert_installed(self.run_pinned(server))
        self.assertEqual([entry[:4] for entry in server.log],
                         [(None, None, None, 200), (f"bytes={cut}-", ETAG, "identity", 206)])
        self.assertEqual(server.bytes_served(), len(self.package))
        corva_wine.report(f"cut at {cut} of {len(self.package)} bytes: {server.bytes_served()} bytes served")

    def test_a_run_ended_from_outside_is_continued_by_the_next_start(self):
        kept = self.kill_midway()
        server = PackageServer(self.package)
        self.assert_installed(self.run_pinned(server))
        self.assertEqual([entry[:4] for entry in server.log], [(f"bytes={kept}-", ETAG, "identity", 206)])
        self.assertEqual(kept + server.bytes_served(), len(self.package))

    def test_a_server_that_ignores_range_still_installs(self):
        server = PackageServer(self.package, cut_after=1024 * 1024, honour_range=False)
        self.assert_installed(self.run_pinned(server))
        self.assertEqual([entry[:4] for entry in server.log],
                         [(None, None, None, 200), (f"bytes={1024 * 1024}-", ETAG, "identity", 200)])

    def test_a_new_package_drops_the_old_kept_download(self):
        self.kill_midway()
        self.program = self.client + b"\0" + os.urandom(1024 * 1024)
        self.package = make_package(self.program, folder="Trevalion")
        newer = self.work / "client-2.zip"
        newer.write_bytes(self.package)
        server = PackageServer(self.package)
        self.assert_installed(self.run_pinned(server, package_file=newer))
        self.assertEqual([entry[:4] for entry in server.log], [(None, None, None, 200)])


if __name__ == "__main__":
    unittest.main()
