#!/usr/bin/env python3
"""The demo: one update, start to end, under Wine.

1. A sample package, as a site would publish it: a ZIP holding the sample client (a stand-in
   for Trevalion.exe that shows the command line and folder it was started with) under its
   own name.
2. A loopback HTTP server on 127.0.0.1 serves it, a little slowly, so the progress shows.
3. The packer packs the launcher for this "site": UpdateUrl, ServerUrl and PackageSha256.
4. The launcher runs under Wine in a fresh prefix: on your DISPLAY when one is set, else on
   Xvfb; screenshots go to artifacts/ either way.
5. The report: the launcher's exit code, the install folder, the desktop shortcut as read
   back from the .lnk file, the client's command line and working folder.

Uses the builds in build/win64 and build/host (scripts/build.sh demo-win64 demo-host).
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))
from packages import make_package  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.0.0.1.zip"
SERVER_URL = "trevalion://http://trevalion.example:9068/9068"
CLIENT_WINDOW_MS = 8000


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xvfb", action="store_true", help="use Xvfb even when DISPLAY is set")
    options = parser.parse_args()
    if os.environ.get("DISPLAY") and not options.xvfb:
        os.environ["CORVA_USE_DISPLAY"] = "1"

    import corva_wine
    import launcher_run
    import loopback_http
    import shell_link_file
    from wine_desktop import desktop_folder

    for needed in (corva_wine.launcher_exe(), corva_wine.tool_exe("sample_client"),
                   corva_wine.host_tool("corva_pack", "packer")):
        if not needed.exists():
            sys.exit(f"demo: {needed} is missing; run scripts/build.sh demo-win64 demo-host")

    shown_on = os.environ["DISPLAY"] if os.environ.get("CORVA_USE_DISPLAY") else "Xvfb"
    print(f"demo: creating a fresh Wine prefix (zh_CN, code page 936) on {shown_on}; this takes a minute")
    wine = corva_wine.WineEnv()
    try:
        return run(wine, corva_wine, launcher_run, loopback_http, shell_link_file, desktop_folder)
    finally:
        wine.close()


def screenshot_download(wine, artifacts):
    """The screen once the bar has moved, and the launcher's window cut out of it."""
    from ui_driver import UiDriver, UiTimeout

    try:
        state = UiDriver(wine).state(wait=60, progress_at_least=20)
    except (RuntimeError, UiTimeout) as error:
        print(f"demo: the launcher window did not show the download: {error}")
        return [wine.screenshot(artifacts / "demo-1-download.png")]
    screen = wine.screenshot(artifacts / "demo-1-download.png")
    (left, top), (width, height) = state["client_origin"], state["client"]
    window = artifacts / "demo-1-window.png"
    subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{left}+{top}", "+repage", str(window)],
                   check=True)
    return [screen, window]


def run(wine, corva_wine, launcher_run, loopback_http, shell_link_file, desktop_folder):
    artifacts = corva_wine.ARTIFACTS
    artifacts.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="corva-demo-"))
    desktop = desktop_folder(wine)

    client = corva_wine.tool_exe("sample_client").read_bytes()
    package = make_package(client, folder="Trevalion_1.0.0.1", readme="Trevalion 1.0.0.1 sample package\r\n")
    package_file = work / "Trevalion_1.0.0.1.zip"
    package_file.write_bytes(package)
    print(f"demo: package {package_file.name}: {len(package)} bytes, SHA-256 {hashlib.sha256(package).hexdigest()}")

    # A few seconds for the download on your display, so the bar can be seen moving; about one
    # under Xvfb, enough for the screenshot of the moving bar.
    delay = 0.1 if os.environ.get("CORVA_USE_DISPLAY") else 0.025
    handler = loopback_http.route({PACKAGE_PATH: loopback_http.serve_bytes(package, chunk_size=8192, delay=delay)})
    with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=300) as server:
        site = wine.drive_c / "CorvaDemo"
        site.mkdir(parents=True, exist_ok=True)
        settings = {"UpdateUrl": server.url(PACKAGE_PATH), "ServerUrl": SERVER_URL}
        launcher = site / launcher_run.LAUNCHER_NAME
        print(f"demo: serving {server.url(PACKAGE_PATH)}; packing {wine.win_path(launcher)} with")
        print("      " + json.dumps({**settings, "PackageSha256": "(of the package)"}, ensure_ascii=False))

        record = launcher_run.ClientRecord(wine, site / "client.jsonl", CLIENT_WINDOW_MS)
        print(f"demo: running the launcher in {wine.win_path(site)}")
        process = launcher_run.start_launcher(wine, settings, launcher, pack_args=["--package", str(package_file)],
                                              cwd=site, client=record)
        shots = screenshot_download(wine, artifacts)
        exit_code = process.wait(timeout=120)
        started = record.started(wait=30)
        if started:
            time.sleep(1.5)  # let the client's window paint
            shots.append(wine.screenshot(artifacts / "demo-2-client.png"))

    report(wine, exit_code, record.path if started else None, desktop, shots, shell_link_file, client)
    if started and os.environ.get("CORVA_USE_DISPLAY"):
        time.sleep(CLIENT_WINDOW_MS / 1000)  # on your display, until the client closes its window itself
    return 0 if exit_code == 0 and started else 1


def report(wine, exit_code, record, desktop, shots, shell_link_file, client):
    print()
    print(f"launcher exit code: {exit_code}")
    install_dir = wine.install_dir
    print(f"install folder {wine.win_path(install_dir)}:")
    for entry in sorted(install_dir.iterdir()) if install_dir.exists() else []:
        same = "  (the package's program, byte for byte)" if entry.read_bytes() == client else ""
        print(f"    {entry.name:24} {entry.stat().st_size:>10} bytes{same}")
    links = sorted(desktop.glob("*.lnk"))
    print(f"desktop {wine.win_path(desktop)}:")
    for path in links:
        link = shell_link_file.read(path)
        print(f"    {path.name}")
        print(f"        target:      {link.target}")
        print(f"        arguments:   {link.arguments!r}")
        print(f"        working dir: {link.working_dir}")
        print(f"        description: {link.description}")
    if not links:
        print("    (no shortcut)")
    if record:
        for line in record.read_text(encoding="utf-8").splitlines():
            start = json.loads(line)
            print("client started:")
            print(f"    program:        {start['exe']}")
            print(f"    command line:   {start['cmdline']}")
            print(f"    arguments:      {start['args']}")
            print(f"    working folder: {start['cwd']}")
    else:
        print("client: not started")
    print("screenshots: " + ", ".join(str(shot.relative_to(REPO)) if shot.is_relative_to(REPO) else str(shot)
                                     for shot in shots))


if __name__ == "__main__":
    sys.exit(main())
