#!/usr/bin/env python3
"""Under Wine, what a proxy logon adds to an up-to-date start: the 64-bit launcher reads a
signed release whose program is already installed (one request per start) directly, and
through a loopback proxy that asks for a logon (tests/support/auth_proxy: NTLM with the
user's logon, checked for real through Samba's ntlm_auth; Basic with the credential saved
for the proxy). Prints per row the median of RUNS (default 5) starts after a first one,
from starting the launcher to the client's start, and the requests and connections each
start made to the proxy: the round trips the logon adds.

usage: tools/bench/proxy_bench/logon_start.py   (after scripts/build.sh win64 host)
"""
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
import auth_proxy  # noqa: E402
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
import proxy_settings  # noqa: E402
from packages import make_package  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
PACKER = corva_wine.host_tool("corva_pack", "packer")
USER, PASSWORD, DOMAIN = "alice", "Corva-Bench-1", "CORVA"


def main():
    wine, root = launcher_run.bench_folder("proxy_bench")
    shutil.copy(corva_wine.tool_exe("credentials"), wine.tools_dir / "credentials.exe")
    program = corva_wine.tool_exe("sample_client").read_bytes()
    package = make_package(program)
    (root / "client.zip").write_bytes(package)
    key = subprocess.run([PACKER, "keygen", root / "site.key"], check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run([PACKER, "release", "--key", root / "site.key", root / "client.zip", root / "release"], check=True,
                   capture_output=True)
    release = (root / "release").read_bytes()
    record = launcher_run.ClientRecord(wine, root / "client.jsonl")
    wine.install_dir.mkdir(parents=True, exist_ok=True)
    (wine.install_dir / "Trevalion.exe").write_bytes(program)

    def credentials(*args):
        wine.run("C:\\corva\\credentials.exe", list(args))

    def start(proxy):
        with loopback_http.ScriptedServer(loopback_http.serve_bytes(release), max_requests=5, lifetime=300) as server:
            launcher = launcher_run.pack_launcher({"UpdateUrl": server.url("/site/release"), "PackagePublicKey": key},
                                                  root / launcher_run.LAUNCHER_NAME)
            before = (len(proxy.entries()), proxy.connections) if proxy else (0, 0)
            seconds = launcher_run.time_to_client_start(wine, launcher, record, root)
            after = (len(proxy.entries()), proxy.connections) if proxy else (0, 0)
            return seconds, after[0] - before[0], after[1] - before[1]

    def row(name, proxy):
        start(proxy)
        results = [start(proxy) for _ in range(RUNS)]
        times = [seconds for seconds, _, _ in results]
        print(f"  {name:34} {statistics.median(times):6.3f} s (min {min(times):.3f}, max {max(times):.3f})  "
              f"{statistics.median(r for _, r, _ in results):>3.0f} requests, "
              f"{statistics.median(c for _, _, c in results):>3.0f} connections to the proxy")
        return statistics.median(times)

    print(f"up-to-date start (one signed release file) under Wine, median of {RUNS} runs after a first one")
    direct = row("direct", None)
    for name, schemes in (("NTLM with the user's logon", ["NTLM"]), ("Basic, saved credential", ["Basic"])):
        with auth_proxy.AuthProxy(schemes=schemes, user=USER, password=PASSWORD, domain=DOMAIN) as proxy:
            credentials("write", "domain", "127.0.0.1", f"{DOMAIN}\\{USER}", PASSWORD)
            credentials("write", "generic", f"CorvaTrevalion/proxy/{proxy.address}", USER, PASSWORD)
            proxy_settings.use_proxy(wine, proxy.address)
            try:
                seconds = row(name, proxy)
            finally:
                proxy_settings.clear(wine)
                credentials("delete", "domain", "127.0.0.1")
                credentials("delete", "generic", f"CorvaTrevalion/proxy/{proxy.address}")
        print(f"  {'':34} {seconds - direct:+.3f} s against direct")
    wine.close()


if __name__ == "__main__":
    main()
