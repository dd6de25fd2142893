"""The whole update under Wine, as a user meets it: a packed launcher downloads a package
holding the sample client from a loopback server, installs it as Trevalion.exe, writes the
desktop shortcut, starts the client with the normalised server URL and exits 0. With a
"PackageSha256" that does not match, the download fails visibly and nothing is installed.
A launcher signed after packing updates the same way.
"""
import hashlib
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import code_signing  # noqa: E402
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
import shell_link_file  # noqa: E402
from packages import make_package  # noqa: E402
from wine_desktop import desktop_folder  # noqa: E402
from launcher_texts import DEFAULT_SHORTCUT, DOWNLOAD_FAILED, ERROR_URL, SHORTCUT_DESCRIPTION  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.2.3.4.zip"


class WholeUpdate(launcher_run.LauncherTest):
    folder = "e2e_update"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # As a site would publish it: the client in a folder, beside a file that is no program.
        cls.package = make_package(cls.client, readme="Trevalion 1.2.3.4\r\n")
        cls.desktop = desktop_folder(cls.wine)

    def setUp(self):
        super().setUp()
        for link in self.desktop.glob("*.lnk"):
            link.unlink()

    # -- running ------------------------------------------------------------------------

    def run_launcher(self, settings, pack_args=(), **options):
        """Serves the package, packs and runs the launcher in self.work; returns its exit
        code. "{package}" in pack_args names the package's file."""
        package_file = self.work / "package.zip"
        package_file.write_bytes(self.package)
        with launcher_run.serve_files({PACKAGE_PATH: self.package}) as server:
            settings = type(settings)({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, **settings})
            args = [arg.replace("{package}", str(package_file)) for arg in pack_args]
            return super().run_launcher(settings, pack_args=args, **options)

    def client_starts(self, wait):
        # A second start, were there one, would be on its way half a second after the first.
        return self.record.starts(wait, settle=0.5)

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
        self.install_program(b"MZ an older client")
        (self.desktop / (DEFAULT_SHORTCUT + ".lnk")).write_bytes(b"an older shortcut")
        self.assertEqual(self.run_launcher({"ServerUrl": "trevalion://HTTP://srv/9068"}), 0)
        self.assert_installed_and_started("HTTP://srv/9068", DEFAULT_SHORTCUT)

    def test_matching_package_digest_installs(self):
        settings = {"ServerUrl": "trevalion://http://srv/9068"}
        self.assertEqual(self.run_launcher(settings, pack_args=["--package", "{package}"]), 0)
        self.assert_installed_and_started("http://srv/9068", DEFAULT_SHORTCUT)

    def test_a_launcher_signed_after_packing_still_updates(self):
        certificate = code_signing.make_certificate(self.work / "certificate")

        def sign(launcher):
            signed = code_signing.sign(launcher, self.work / "signed.exe", certificate)
            passed, said = code_signing.verify(signed, certificate)
            self.assertTrue(passed, said)
            return signed

        settings = {"ServerUrl": "trevalion://http://srv/9068"}
        self.assertEqual(self.run_launcher(settings, pack_args=["--package", "{package}"], after_packing=sign), 0)
        self.assert_installed_and_started("http://srv/9068", DEFAULT_SHORTCUT)

    def test_mismatching_package_digest_fails_the_download(self):
        seen = {}

        def answer_the_box(process):
            seen["box"] = launcher_run.answer_box(self.wine)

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
