#!/usr/bin/env python3
"""Under Wine, an update by patch against the same update by package (figures, not a
test): the 64-bit launcher starts with the older of two programs installed (the sample
client followed by PROGRAM_MIB, default 100, MiB of data; the newer one has a few bytes
changed every MiB and 64 KiB inserted, as in run.py), and reads a signed release of the
newer one, once with a delta line for the installed program and once without. Prints, for
each, the median of RUNS (default 3) of the time from starting the launcher to the client's
start (the 500 ms timer, the download, the rebuild or the extraction, the replacement) and
the bytes the server sent. The installed program and the per-user memory are put back
before every start.

usage: tools/bench/delta_bench/update_start.py   (after scripts/build.sh win64 host)
"""
import os
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[2] / "tests" / "support"))
sys.path.insert(0, str(HERE))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
from packages import make_package  # noqa: E402
from run import MIB, synthetic_pair  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
PROGRAM_MIB = int(os.environ.get("PROGRAM_MIB", "100"))
PACKER = corva_wine.host_tool("corva_pack", "packer")
MEMORY_KEY = r"HKCU\Software\CorvaSoft\Trevalion"


def publish(folder, key, old_zip, new_zip, delta):
    """The files a site serves for the release of new_zip, with a patch from old_zip when
    `delta`."""
    folder.mkdir()
    options = ["--delta-from", old_zip] if delta else []
    subprocess.run([PACKER, "release", "--key", key, *options, new_zip, folder / "release"], check=True,
                   capture_output=True)
    files = {"/site/release": (folder / "release").read_bytes(), "/site/new.zip": new_zip.read_bytes()}
    files.update({"/site/" + patch.name: patch.read_bytes() for patch in folder.glob("*.patch")})
    return files


def main():
    wine, root = launcher_run.bench_folder("delta_update_bench")
    client = corva_wine.tool_exe("sample_client").read_bytes()
    old_data, new_data = synthetic_pair(PROGRAM_MIB * MIB)
    old, new = client + old_data, client + new_data
    (root / "old.zip").write_bytes(make_package(old, folder="Trevalion"))
    (root / "new.zip").write_bytes(make_package(new, folder="Trevalion"))
    key = subprocess.run([PACKER, "keygen", root / "site.key"], check=True, capture_output=True, text=True).stdout.strip()
    rows = [("by patch", publish(root / "patch", root / "site.key", root / "old.zip", root / "new.zip", True)),
            ("by package", publish(root / "package", root / "site.key", root / "old.zip", root / "new.zip", False))]
    record = launcher_run.ClientRecord(wine, root / "client.jsonl")

    def start(files):
        """Seconds from starting the launcher to the client's start, bytes the server sent,
        and the run's delta line."""
        wire = [0]

        def handler(conn, request):
            path = request.target.split("?", 1)[0]
            serve = loopback_http.serve_bytes(files[path]) if path in files else loopback_http.serve_status(404)
            return serve(loopback_http.CountingConnection(conn, wire), request)

        wine.reg_delete(MEMORY_KEY)
        wine.install_dir.mkdir(parents=True, exist_ok=True)
        (wine.install_dir / "Trevalion.exe").write_bytes(old)
        with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=600) as server:
            settings = {"UpdateUrl": f"http://127.0.0.1:{server.port}/site/release", "PackagePublicKey": key}
            launcher = launcher_run.pack_launcher(settings, root / launcher_run.LAUNCHER_NAME)
            launcher_log.clear(wine)
            seconds = launcher_run.time_to_client_start(wine, launcher, record, root, limit=600)
        if (wine.install_dir / "Trevalion.exe").read_bytes() != new:
            sys.exit("the launcher did not install the new program")
        delta = [line.details for line in launcher_log.read(wine) if line.event == "delta"]
        return seconds, wire[0], delta

    print(f"an update under Wine: a {len(old) / MIB:.1f} MiB program, package {len(rows[1][1]['/site/new.zip'])} "
          f"bytes, median of {RUNS} runs")
    for name, files in rows:
        times, wires, delta = [], [], []
        for _ in range(RUNS):
            seconds, sent, delta = start(files)
            times.append(seconds)
            wires.append(sent)
        said = f"  delta: {delta[0]}" if delta else ""
        print(f"  {name:10} {statistics.median(times):7.3f} s to the client's start (min {min(times):.3f}, "
              f"max {max(times):.3f})  {statistics.median(wires):>12,.0f} bytes on the wire{said}")
    wine.close()


if __name__ == "__main__":
    main()
