#!/usr/bin/env python3
"""Under Wine, what a connection cut at 90 % of a 100 MiB package costs: the 64-bit launcher
downloads the package from a loopback server that closes the first answer after 90 % of its
body. A pinned launcher (its digest packed in) asks for the rest and installs in the same
run; a launcher without a digest (every launcher before continuing existed) fails that run,
and the next start downloads the whole package again. Prints, for each, the bytes the
server sent and the seconds from the first start to the client's start (the failed run
counted up to its box), median of RUNS (default 3).

usage: tools/bench/resume_bench/cut_at_90.py   (after scripts/build.sh win64 host)
"""
import os
import re
import shutil
import statistics
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
from packages import make_package  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
PACKAGE_MIB = int(os.environ.get("PACKAGE_MIB", "100"))
ETAG = '"bench"'


class CuttingServer:
    """Serves the package with a strong ETag, honours Range, closes the first answer after
    90 % of the package, and counts the body bytes it sends."""

    def __init__(self, package):
        self.package = package
        self.cut = len(package) * 9 // 10
        self.sent = 0

    def __call__(self, conn, request):
        match = re.fullmatch(r"bytes=(\d+)-", request.header("Range") or "")
        start = int(match.group(1)) if match and request.header("If-Range") in (None, ETAG) else 0
        body = self.package[start:]
        head = (f"HTTP/1.1 {206 if start else 200} Status\r\nContent-Length: {len(body)}\r\nETag: {ETAG}\r\n" +
                (f"Content-Range: bytes {start}-{len(self.package) - 1}/{len(self.package)}\r\n" if start else "") +
                "Connection: close\r\n\r\n")
        conn.sendall(head.encode("latin-1"))
        end = len(body) if self.cut is None else self.cut
        self.cut = None
        for at in range(0, end, 1 << 20):
            piece = body[at:min(at + (1 << 20), end)]
            conn.sendall(piece)
            self.sent += len(piece)
        return False


def main():
    wine, root = launcher_run.bench_folder("resume_bench")
    program = corva_wine.tool_exe("sample_client").read_bytes() + os.urandom(PACKAGE_MIB * 1024 * 1024)
    package = make_package(program, folder="Trevalion", compression=zipfile.ZIP_STORED)
    (root / "client.zip").write_bytes(package)
    record = launcher_run.ClientRecord(wine, root / "client.jsonl")

    def run(pack_args, fails_first):
        """Seconds from the first start to the client's start, and body bytes sent; a run that
        fails first is ended by OK on its box and followed at once by the next start."""
        shutil.rmtree(wine.install_dir, ignore_errors=True)
        server = CuttingServer(package)
        with loopback_http.ScriptedServer(server, max_requests=5, lifetime=600) as site:
            settings = {"UpdateUrl": site.url("/client.zip"), "ErrorUrl": "http://127.0.0.1:9/error"}
            launcher = launcher_run.pack_launcher(settings, root / launcher_run.LAUNCHER_NAME, pack_args)
            record.clear()
            began = time.monotonic()
            if fails_first:
                process = wine.start(launcher, cwd=root)
                launcher_run.answer_box(wine)
                process.wait(60)
            process = wine.start(launcher, cwd=root, extra_env=record.env())
            if not record.started(wait=300):
                process.kill()
                raise RuntimeError("the client did not start")
            seconds = time.monotonic() - began
            process.wait(60)
            return seconds, server.sent

    rows = [("continued (pinned digest)", ("--package", str(root / "client.zip")), False),
            ("today: no digest, two runs", ("--no-digest",), True)]
    print(f"a {len(package) / 2**20:.0f} MiB package cut at 90 % under Wine, median of {RUNS} runs")
    for name, pack_args, fails_first in rows:
        times, sent = [], []
        for _ in range(RUNS):
            seconds, body = run(pack_args, fails_first)
            times.append(seconds)
            sent.append(body)
        print(f"  {name:26} {statistics.median(times):7.2f} s  (min {min(times):.2f}, max {max(times):.2f})  "
              f"{statistics.median(sent) / 2**20:8.1f} MiB sent")
    wine.close()


if __name__ == "__main__":
    main()
