#!/usr/bin/env python3
"""Under Wine, how long an up-to-date start takes and what it costs on the wire: the 64-bit
launcher is started with a 100 MiB Trevalion.exe installed that already is the release's
program, and the time from starting the launcher to the client's start is measured (the
500 ms timer included), for a launcher that reads a signed release file and for a pinned
one (ProgramSha256); for comparison, a launcher without either downloads the whole package.
Beside the up-to-date start, the outage starts of the signed-release launcher, whose
program is the release this user accepted: the release server down (connection refused)
and a server that accepts and never answers (the release request's 10 s bound). Each
signed-release row runs alternately with a floor (tools/bench/start_floor: a bare Win32
program with a window, the same 500 ms timer, one WinHTTP GET of the same release URL and
CreateProcess of the client), and the ratio of the medians is printed.
The program is installed once per row, and a first start (timed apart) hashes it and
remembers its digest; the starts after it find the program unchanged and read none of it.
Prints that first start, the median of RUNS (default 5) after it, the bytes each start put
on the wire and what writing the launcher's log cost the start (the `log-us` of its end
line: every line's formatting, open, write and close, as the launcher measures them
itself). PROGRAM_MIB sets the program's size (default 100); ONLY=<text> runs the rows
whose name holds it.

usage: tools/bench/release_bench/up_to_date_start.py   (after scripts/build.sh win64 host)
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import zipfile
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
from loopback_server import free_port  # noqa: E402
from packages import make_package  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
PROGRAM_MIB = int(os.environ.get("PROGRAM_MIB", "100"))
PACKER = corva_wine.host_tool("corva_pack", "packer")


def main():
    wine, root = launcher_run.bench_folder("release_bench")
    program = corva_wine.tool_exe("sample_client").read_bytes() + os.urandom(PROGRAM_MIB * 1024 * 1024)
    package = make_package(program, folder="Trevalion", compression=zipfile.ZIP_STORED)
    (root / "client.zip").write_bytes(package)
    key = subprocess.run([PACKER, "keygen", root / "site.key"], check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run([PACKER, "release", "--key", root / "site.key", root / "client.zip", root / "release"], check=True,
                   capture_output=True)
    files = {"/site/release": (root / "release").read_bytes(), "/site/client.zip": package}
    record = launcher_run.ClientRecord(wine, root / "client.jsonl")
    silent = socket.socket()  # connections are taken by the backlog and never answered
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)
    outage = {"{down}": f"http://127.0.0.1:{free_port()}", "{silent}": f"http://127.0.0.1:{silent.getsockname()[1]}"}

    def start(settings, pack_args=()):
        """Seconds from starting the launcher to the client's start, bytes on the wire and
        the microseconds its log took."""
        wire = [0]

        def handler(conn, request):
            wire[0] += len(request.raw)
            path = request.target.split("?", 1)[0]
            return loopback_http.serve_bytes(files[path])(loopback_http.CountingConnection(conn, wire), request)

        with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=300) as server:
            places = {"{server}": f"http://127.0.0.1:{server.port}", **outage}
            for place, url in places.items():
                settings = {key_: value.replace(place, url) for key_, value in settings.items()}
            launcher = launcher_run.pack_launcher(settings, root / launcher_run.LAUNCHER_NAME, pack_args)
            launcher_log.clear(wine)
            seconds = launcher_run.time_to_client_start(wine, launcher, record, root)
            lines = launcher_log.read(wine)
            end = [line for line in lines if line.event == "end"]
            return seconds, wire[0], int(end[-1].details["log-us"]) if end else None, phases(lines)

    def phases(lines):
        """Milliseconds between the log lines that mark a start's phases, as the launcher's
        clock saw them: {phase: ms} for the phases this run reached."""
        at = {}
        for line in lines:
            at.setdefault(line.event if line.event != "failure" else "request", datetime.fromisoformat(line.time))
        marks = [(event, at[event]) for event in ("start", "update", "request", "decision", "client", "end")
                 if event in at]
        return {f"{before}->{after}": (then - now).total_seconds() * 1000
                for (before, now), (after, then) in zip(marks, marks[1:])}

    floor_exe = corva_wine.BUILD_WIN64 / "tools" / "bench" / "start_floor" / "start_floor.exe"

    def floor_start(settings):
        """Seconds from starting the floor to the client's start, for the same release URL."""
        with loopback_http.ScriptedServer(lambda conn, request: loopback_http.serve_bytes(files["/site/release"])(
                conn, request), max_requests=5, lifetime=300) as server:
            url = settings["UpdateUrl"]
            for place, value in {"{server}": f"http://127.0.0.1:{server.port}", **outage}.items():
                url = url.replace(place, value)
            client = wine.win_path(wine.install_dir / "Trevalion.exe")
            return launcher_run.time_to_client_start(wine, floor_exe, record, root, args=(url, client, "x"))

    def install():
        wine.install_dir.mkdir(parents=True, exist_ok=True)
        (wine.install_dir / "Trevalion.exe").write_bytes(program)

    up_to_date = {"UpdateUrl": "{server}/site/release", "PackagePublicKey": key}
    rows = [
        ("signed release, up to date", up_to_date, ()),
        ("signed release, server down", {"UpdateUrl": "{down}/site/release", "PackagePublicKey": key}, ()),
        ("signed release, no answer", {"UpdateUrl": "{silent}/site/release", "PackagePublicKey": key}, ()),
        ("pinned, up to date", {"UpdateUrl": "{server}/site/client.zip"}, ("--package", str(root / "client.zip"))),
        ("no release: full download", {"UpdateUrl": "{server}/site/client.zip"}, ("--no-digest",)),
    ]
    print(f"up-to-date start under Wine: a {PROGRAM_MIB} MiB program, median of {RUNS} runs after a first one")
    for name, settings, pack_args in rows:
        if os.environ.get("ONLY", "") not in name:
            continue
        install()
        if "{server}" not in settings["UpdateUrl"]:
            start(up_to_date)  # the outage rows' client is the one this user accepted
        first, _, _, _ = start(settings, pack_args)
        times, wires, log_costs, floors, steps = [], [], [], [], {}
        for _ in range(RUNS):
            seconds, wire, log_us, run_phases = start(settings, pack_args)
            times.append(seconds)
            wires.append(wire)
            for phase, ms in run_phases.items():
                steps.setdefault(phase, []).append(ms)
            if log_us is not None:
                log_costs.append(log_us)
            if "PackagePublicKey" in settings:
                floors.append(floor_start(settings))
        log = (f"log {statistics.median(log_costs) / 1000:.2f} ms (max {max(log_costs) / 1000:.2f})" if log_costs
               else "no log written")
        print(f"  {name:28} first {first:6.3f} s, then {statistics.median(times):6.3f} s  (min {min(times):.3f}, "
              f"max {max(times):.3f})  {statistics.median(wires):>11,.0f} bytes on the wire  {log}")
        # Where the start's time goes, between the lines of its log: start->update is the
        # window, the install folder, its recovery and the 500 ms timer; update->request
        # the release request (its connection, head and body); request->decision the
        # signature check and the decision; decision->client the shortcut and the client's
        # start; what comes before the start line (loading the program, reading its block)
        # is in the total only.
        print(f"  {'':28} where it goes (median ms): " +
              ", ".join(f"{phase} {statistics.median(values):.0f}" for phase, values in steps.items()))
        if floors:
            floor = statistics.median(floors)
            print(f"  {'':28} floor {floor:6.3f} s (min {min(floors):.3f}): ours "
                  f"{statistics.median(times) / floor:.2f}x the floor, {statistics.median(times) - floor:+.3f} s")
    silent.close()
    wine.close()


if __name__ == "__main__":
    main()
