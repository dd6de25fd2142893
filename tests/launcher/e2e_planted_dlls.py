"""DLLs planted beside the launcher under system DLLs' names are never loaded. Wine is told
to prefer a native copy of each (as Windows' own search order finds one beside a program
first); the launcher, which delay-loads every system DLL that is not a known DLL and takes
it from System32, still updates with the system's own, and no planted copy marks a load.
A control shows that a program loading the same names the ordinary way gets the planted copy.
"""
import hashlib
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
from packages import make_package  # noqa: E402
from launcher_texts import ERROR_URL  # noqa: E402

# The system DLLs the launcher does not import at load time.
DELAY_LOADED = ("winhttp", "secur32", "crypt32", "bcrypt")
PREFER_PLANTED = "winemenubuilder.exe=d;mscoree=d;mshtml=d;" + ",".join(DELAY_LOADED) + "=n,b"
PACKAGE_PATH = "/Trevalion.zip"


def planted_dll():
    return corva_wine.tool_exe("planted_dll").with_name("planted_dll.dll")


class PlantedDlls(launcher_run.LauncherTest):
    folder = "e2e_planted_dlls"

    def plant(self, folder):
        """A copy of planted_dll under each delay-loaded DLL's name in folder."""
        for name in DELAY_LOADED:
            shutil.copy(planted_dll(), folder / f"{name}.dll")

    def loads_marked(self, *folders):
        return sorted(str(p) for folder in folders for p in folder.glob("*.dll.loaded"))

    def test_a_program_that_searches_as_usual_loads_the_planted_copy(self):
        folder = self.work / "control"
        folder.mkdir()
        self.plant(folder)
        shutil.copy(corva_wine.tool_exe("load_library"), folder / "load_library.exe")
        process = self.wine.start(folder / "load_library.exe", ["winhttp.dll"], cwd=folder,
                                  extra_env={"WINEDLLOVERRIDES": PREFER_PLANTED})
        process.wait(60)
        self.assertEqual(self.loads_marked(folder), [str(folder / "winhttp.dll.loaded")])

    def test_the_launcher_updates_with_the_system_dlls(self):
        client = self.client
        package = make_package(client)
        # Beside the launcher (where Windows looks first) and in its current folder.
        self.plant(self.root)
        self.plant(self.work)
        with launcher_run.serve_files({PACKAGE_PATH: package}) as server:
            # The digest has the package hashed through bcrypt; every request asks WinHTTP
            # which proxy serves it.
            settings = {"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL,
                        "PackageSha256": hashlib.sha256(package).hexdigest()}
            code = self.run_launcher(settings, extra_env={"WINEDLLOVERRIDES": PREFER_PLANTED})
        self.assertEqual(code, 0)
        self.assertEqual(len(self.record.starts(wait=30)), 1, "the client did not start")
        self.assertEqual((self.wine.install_dir / "Trevalion.exe").read_bytes(), client)
        self.assertEqual(self.loads_marked(self.root, self.work), [])


if __name__ == "__main__":
    unittest.main()
