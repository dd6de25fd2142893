"""The whole update under Wine, as a user meets it: a packed launcher downloads a package
holding the sample client from a loopback server, installs it as Trevalion.exe, writes the
desktop shortcut, starts the client with the normalised server URL and exits 0. With a
"PackageSha256" that does not match, the download fails visibly and nothing is installed.
A launcher signed after packing updates the same way.
"""
import hashlib
import io
import json
import shutil
import sys
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import code_signing  # noqa: E402
import corva_wine  # noqa: E402
import loopback_http  # noqa: E402
import shell_link_file  # noqa: E402
from ui_driver import UiDriver  # noqa: E402
from wine_desktop import desktop_folder  # noqa: E402
from launcher_texts import DEFAULT_SHORTCUT, DOWNLOAD_FAILED, ERROR_URL, SHORTCUT_DESCRIPTION  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.2.3.4.zip"


def make_package(client):
    """A ZIP as a site would publish it: the client under its own name in a folder, and a
    file that is not a program."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("Trevalion_1.2.3.4/TrevalionClient.exe", client)
        package.writestr("Trevalion_1.2.3.4/readme.txt", "Trevalion 1.2.3.4\r\n")
    return buffer.getvalue()


class WholeUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()
        cls.wine.reset_drives()
        cls.client = corva_wine.tool_exe("sample_client").read_bytes()
        cls.package = make_package(cls.client)
        cls.desktop = desktop_folder(cls.wine)
        cls.root = cls.wine.drive_c / "corva" / "e2e_update"

    def setUp(self):
        shutil.rmtree(self.wine.install_dir, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)
        for link in self.desktop.glob("*.lnk"):
            link.unlink()
        self.wine.clear_recorded_urls()
        self.work = self.root / "work"
        self.work.mkdir(parents=True)
        self.record = self.root / "client.jsonl"

    # -- running ------------------------------------------------------------------------

    def run_launcher(self, settings, pack_args=(), while_running=None, timeout=120, after_packing=None):
        """Serves the package, packs and runs the launcher in self.work; returns its exit
        code. while_running(process) runs meanwhile, e.g. to answer a message box;
        after_packing(launcher) gives the file to run instead, e.g. a signed copy."""
        package_file = self.root / "package.zip"
        package_file.write_bytes(self.package)
        handler = loopback_http.route({PACKAGE_PATH: loopback_http.serve_bytes(self.package)})
        with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=timeout * corva_wine.TIME_FACTOR) as server:
            settings = type(settings)({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, **settings})
            args = [arg.replace("{package}", str(package_file)) for arg in pack_args]
            launcher = corva_wine.pack(corva_wine.launcher_exe(), settings, self.root / "CorvaTrevalionLauncher.exe",
                                       args)
            if after_packing:
                launcher = after_packing(launcher)
            client_env = {"CORVA_SAMPLE_CLIENT_RECORD": self.wine.win_path(self.record), "CORVA_SAMPLE_CLIENT_EXIT": "0"}
            process = self.wine.start(launcher, cwd=self.work, extra_env=client_env)
            try:
                if while_running:
                    while_running(process)
                return process.wait(timeout)
            finally:
                process.kill()

    def client_starts(self, wait):
        deadline = time.monotonic() + wait * corva_wine.TIME_FACTOR
        while time.monotonic() < deadline and not self.record.exists():
            time.sleep(0.2)
        time.sleep(0.5)  # a second start, were there one, would be on its way by now
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text(encoding="utf-8").splitlines()]

    # -- checks -------------------------------------------------------------------------

    def assert_installed_and_started(self, expected_args, shortcut_name):
        install_dir = self.wine.install_dir
        target = install_dir / "Trevalion.exe"
        target_win = self.wine.win_path(target)

        starts = self.client_starts(wait=30)
        self.assertEqual(len(starts), 1, starts)
        self.assertEqual(starts[0]["exe"].lower(), target_win.lower())
        self.assertEqual(starts[0]["args"], expected_args)
        self.assertEqual(starts[0]["cwd"], self.wine.win_path(self.work))
        corva_wine.report(f"client started as {starts[0]['exe']} with arguments {starts[0]['args']!r}")

        self.assertEqual(target.read_bytes(), self.client, "Trevalion.exe is not the package's program")
        self.assertEqual(sorted(p.name for p in install_dir.iterdir()), ["Trevalion.exe"])
        corva_wine.report(f"{target_win}: {len(self.client)} bytes, the package's program")

        links = sorted(p.name for p in self.desktop.glob("*.lnk"))
        if shortcut_name is None:
            self.assertEqual(links, [])
            return
        self.assertEqual(links, [shortcut_name + ".lnk"])
        link = shell_link_file.read(self.desktop / (shortcut_name + ".lnk"))
        self.assertEqual(link.target, target_win)
        self.assertEqual(link.description, SHORTCUT_DESCRIPTION)
        self.assertEqual(link.arguments, "")
        self.assertEqual(link.working_dir, self.wine.win_path(install_dir) + "\\")
        corva_wine.report(f"shortcut {shortcut_name}.lnk -> {link.target} in {link.working_dir}")
        self.assertEqual(self.wine.recorded_urls(), [], "no error page on success")

    # -- the tests ----------------------------------------------------------------------

    def test_updates_installs_links_and_starts_the_client(self):
        cases = [
            # name, extra settings, expected client arguments, shortcut file name (None: none)
            ("wrapped URL, configured name", {"ServerUrl": "trevalion://http://srv/9068", "shortcutsName": "测试浏览器"},
             "http://srv/9068", "测试浏览器"),
            ("host and port, default name", {"ServerUrl": "srv:9068"}, "http://srv:9068", DEFAULT_SHORTCUT),
            ("no server URL", {}, "", DEFAULT_SHORTCUT),
            # Values the packer refuses, as a block another tool wrote them.
            ("URL with spaces passed unquoted", corva_wine.BlockAsWritten({"ServerUrl": "trevalion://srv/a b?c=d e"}),
             "http://srv/a b?c=d e", DEFAULT_SHORTCUT),
            ("name a file cannot hold",
             corva_wine.BlockAsWritten({"ServerUrl": "HTTP://srv", "shortcutsName": "bad|name?"}), "HTTP://srv", None),
        ]
        for name, settings, expected_args, shortcut in corva_wine.rows(cases, under_qemu=1):
            with self.subTest(name):
                self.setUp()
                self.assertEqual(self.run_launcher(settings), 0)
                self.assert_installed_and_started(expected_args, shortcut)

    def test_replaces_an_installed_client_and_an_old_shortcut(self):
        self.wine.install_dir.mkdir(parents=True)
        (self.wine.install_dir / "Trevalion.exe").write_bytes(b"MZ an older client")
        (self.desktop / (DEFAULT_SHORTCUT + ".lnk")).write_bytes(b"an older shortcut")
        self.assertEqual(self.run_launcher({"ServerUrl": "trevalion://HTTP://srv/9068"}), 0)
        self.assert_installed_and_started("HTTP://srv/9068", DEFAULT_SHORTCUT)

    def test_matching_package_digest_installs(self):
        settings = {"ServerUrl": "trevalion://http://srv/9068"}
        self.assertEqual(self.run_launcher(settings, pack_args=["--package", "{package}"]), 0)
        self.assert_installed_and_started("http://srv/9068", DEFAULT_SHORTCUT)

    def test_a_launcher_signed_after_packing_still_updates(self):
        certificate = code_signing.make_certificate(self.root / "certificate")

        def sign(launcher):
            signed = code_signing.sign(launcher, self.root / "signed.exe", certificate)
            passed, said = code_signing.verify(signed, certificate)
            self.assertTrue(passed, said)
            return signed

        settings = {"ServerUrl": "trevalion://http://srv/9068"}
        self.assertEqual(self.run_launcher(settings, pack_args=["--package", "{package}"], after_packing=sign), 0)
        self.assert_installed_and_started("http://srv/9068", DEFAULT_SHORTCUT)

    def test_mismatching_package_digest_fails_the_download(self):
        seen = {}

        def answer_the_box(process):
            ui = UiDriver(self.wine)
            seen["box"] = ui.wait_message_box(timeout=60)
            ui.press("OK", wait=10)

        settings = {"ServerUrl": "trevalion://http://srv/9068",
                    "PackageSha256": hashlib.sha256(self.package + b"x").hexdigest()}
        self.assertEqual(self.run_launcher(settings, while_running=answer_the_box), 0)
        self.assertEqual(seen["box"].get("text"), DOWNLOAD_FAILED)
        self.assertEqual(seen["box"].get("caption"), "提示")
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(self.client_starts(wait=2), [])
        self.assertEqual(list(self.wine.install_dir.iterdir()), [])
        self.assertEqual(list(self.desktop.glob("*.lnk")), [])


if __name__ == "__main__":
    unittest.main()
