"""The install folder under Wine: the access list the launcher asks for when it makes
CorvaSoft\\Trevalion on a drive (read from the wineserver's request trace, as Wine keeps no
list), the list it gives a folder of its own user that exists without one, and
InstallScope: "user" installs, links and starts the client in the user's local application
data folder and leaves the drive alone; "drive", no value, and a value another tool wrote
that names no scope keep the drive's folder.

Trust follows ownership: a program in a folder another account owns (another Unix uid,
which Wine reports as another owner), or one everyone may write, is hashed at every start
through a handle that lets nobody write or delete it, held until the client's process
exists (read from the trace); a program rewritten there in place with its time put back is
found out and replaced. The user's own folder keeps the memo.
"""
import hashlib
import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import shell_link_file  # noqa: E402
import wineserver_trace  # noqa: E402
from launcher_texts import DEFAULT_SHORTCUT, ERROR_URL  # noqa: E402
from packages import make_package  # noqa: E402
from wine_desktop import desktop_folder  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.2.3.4.zip"
# The one user of a Wine prefix.
WINE_USER_SID = "S-1-5-21-0-0-0-1000"
FULL_ACCESS, READ_AND_EXECUTE = 0x1F01FF, 0x1200A9
GENERIC_READ = 0x80000000
OBJECT_AND_CONTAINER_INHERIT, INHERITED = 0x03, 0x10
# Changes for the user, Administrators and SYSTEM; read and run for Authenticated Users.
INSTALL_FOLDER_DACL = [
    ("ACCESS_ALLOWED", OBJECT_AND_CONTAINER_INHERIT, FULL_ACCESS, WINE_USER_SID),
    ("ACCESS_ALLOWED", OBJECT_AND_CONTAINER_INHERIT, FULL_ACCESS, "S-1-5-32-544"),
    ("ACCESS_ALLOWED", OBJECT_AND_CONTAINER_INHERIT, FULL_ACCESS, "S-1-5-18"),
    ("ACCESS_ALLOWED", OBJECT_AND_CONTAINER_INHERIT, READ_AND_EXECUTE, "S-1-5-11"),
]
DRIVE_FOLDERS = ["C:\\CorvaSoft", "C:\\CorvaSoft\\Trevalion"]


class InstallFolder(launcher_run.LauncherTest):
    folder = "e2e_install_folder"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = make_package(cls.client)
        cls.desktop = desktop_folder(cls.wine)
        users = [user for user in (cls.wine.drive_c / "users").iterdir()
                 if user.is_dir() and user.name.lower() != "public"]
        assert len(users) == 1, users
        cls.user_install_dir = users[0] / "AppData" / "Local" / "CorvaSoft" / "Trevalion"

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.wine.drive_c / "CorvaSoft", ignore_errors=True)
        shutil.rmtree(self.user_install_dir.parent, ignore_errors=True)
        for link in self.desktop.glob("*.lnk"):
            link.unlink()

    def run_launcher(self, settings, **options):
        with launcher_run.serve_files({PACKAGE_PATH: self.package}) as server:
            settings = type(settings)({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, **settings})
            return super().run_launcher(settings, **options)

    def traced_run(self, settings):
        """Runs the launcher under a tracing wineserver; returns the exit code and the access
        lists the run asked for."""
        trace = self.work / "wineserver.trace"
        with wineserver_trace.traced_wineserver(self.wine, trace):
            code = self.run_launcher(settings)
        return code, wineserver_trace.folder_security_requests(trace.read_text(errors="replace"))

    def assert_installed_in(self, install_dir):
        target = install_dir / "Trevalion.exe"
        self.assertEqual(target.read_bytes(), self.client)
        starts = self.record.starts(30, settle=0.5)
        self.assertEqual([start["exe"].lower() for start in starts], [self.wine.win_path(target).lower()])
        link = shell_link_file.read(self.desktop / (DEFAULT_SHORTCUT + ".lnk"))
        self.assertEqual(link.target.lower(), self.wine.win_path(target).lower())
        self.assertEqual(link.working_dir.lower(), self.wine.win_path(install_dir).lower() + "\\")
        corva_wine.report(f"client installed, linked and started as {self.wine.win_path(target)}")

    # -- the access list ------------------------------------------------------------------

    def test_a_first_installation_makes_each_level_with_the_protected_list(self):
        code, requests = self.traced_run({})
        self.assertEqual(code, 0)
        self.assert_installed_in(self.wine.install_dir)
        made = [(path, sd) for call, path, _, sd in requests if call == "create_file" and path in DRIVE_FOLDERS]
        self.assertEqual([path for path, _ in made], DRIVE_FOLDERS, requests)
        for path, sd in made:
            with self.subTest(path):
                self.assertEqual(sd["owner"], WINE_USER_SID)
                self.assertEqual(sd["control"] & wineserver_trace.SE_DACL_PROTECTED, wineserver_trace.SE_DACL_PROTECTED)
                self.assertEqual(sd["dacl"], INSTALL_FOLDER_DACL)
        # Nothing the launcher writes inside asks for a list of its own: the folder's is inherited.
        inside = [(call, path) for call, path, _, _ in requests
                  if path and path.lower().startswith("c:\\corvasoft\\trevalion\\")]
        self.assertEqual(inside, [])
        corva_wine.report(f"created {DRIVE_FOLDERS} with owner {WINE_USER_SID} and a protected list of 4 entries")

    def test_an_existing_folder_of_the_user_gets_the_protected_list(self):
        self.install_program(b"MZ an older client")
        code, requests = self.traced_run({})
        self.assertEqual(code, 0)
        self.assert_installed_in(self.wine.install_dir)
        changed = [(path, info, sd) for call, path, info, sd in requests if call == "set_security_object"]
        self.assertEqual([path for path, _, _ in changed], DRIVE_FOLDERS, requests)
        for path, info, sd in changed:
            with self.subTest(path):
                self.assertEqual(info, wineserver_trace.PROTECTED_DACL_SECURITY_INFORMATION
                                 | wineserver_trace.DACL_SECURITY_INFORMATION)
                # Wine appends the parent's entries as inherited ones, which Windows leaves out
                # of a protected list; the entries asked for are the explicit ones.
                self.assertEqual([ace for ace in sd["dacl"] if not ace[1] & INHERITED], INSTALL_FOLDER_DACL)

    # -- trust follows ownership ----------------------------------------------------------

    def test_a_program_in_another_accounts_folder_is_hashed_held_on_every_start(self):
        # Wine answers a file's owner from its Unix owner: another uid is another account.
        target = self.install_program(self.client)
        self.give_to_another_account(target)
        settings = {"ProgramSha256": hashlib.sha256(self.client).hexdigest()}
        trace_path = self.work / "wineserver.trace"
        with wineserver_trace.traced_wineserver(self.wine, trace_path):
            self.assertEqual(self.run_launcher(settings), 0)
        exe = self.wine.win_path(target)
        self.assert_held_until_started(trace_path.read_text(errors="replace"), exe)
        self.assert_trust_logged("other-owner")
        self.assertEqual([start["exe"].lower() for start in self.record.starts(30)], [exe.lower()])

        # The folder's owner rewrites the program in place and puts its time back: the next
        # start hashes it again, finds it is not the pinned program and installs the package's,
        # which is held from its hash after the installation until the client has started.
        stamp = target.stat()
        altered = bytearray(self.client)
        altered[-16:] = b"owner's own code"
        target.write_bytes(bytes(altered))
        os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        self.assertEqual((target.stat().st_ino, target.stat().st_size), (stamp.st_ino, stamp.st_size))
        self.record.clear()
        launcher_log.clear(self.wine)
        with wineserver_trace.traced_wineserver(self.wine, trace_path):
            self.assertEqual(self.run_launcher(settings), 0)
        self.assert_trust_logged("other-owner")
        self.assert_installed_in(self.wine.install_dir)
        self.assert_held_until_started(trace_path.read_text(errors="replace"), exe, after_install=True)

    def assert_held_until_started(self, trace, exe, after_install=False):
        """The client started once, its program read through a handle that lets nobody write
        or delete it, opened before the client starts (after the new program took its name,
        with after_install) and closed only after its process exists."""
        starts = wineserver_trace.process_starts(trace, exe)
        self.assertEqual(len(starts), 1, "the client was not started once")
        starter, started = starts[0]
        put_in_place = wineserver_trace.last_rename_to(trace, exe) if after_install else -1
        if after_install:
            self.assertGreater(put_in_place, 0, "the new program was not renamed into place")
        holds = [opened for opened in wineserver_trace.file_opens(trace, exe)
                 if opened["access"] & GENERIC_READ and put_in_place < opened["opened"] < started
                 and not opened["sharing"] & (wineserver_trace.FILE_SHARE_WRITE | wineserver_trace.FILE_SHARE_DELETE)
                 and (wineserver_trace.closed_at(trace, opened["handle"], opened["opened"], {opened["thread"], starter})
                      or len(trace)) > started]
        self.assertEqual(len(holds), 1, "no handle held the program until the client started")
        corva_wine.report(f"{exe} hashed{' after its installation' if after_install else ''} through a handle "
                          f"sharing {holds[0]['sharing']:#x} only, closed after the client's process was created")

    def test_a_program_others_may_write_is_hashed_held(self):
        # The folder is the user's, and gets the protected list; the program keeps its own
        # entry that lets everyone write.
        target = self.install_program(self.client)
        target.chmod(0o666)
        self.assertEqual(self.run_launcher({"ProgramSha256": hashlib.sha256(self.client).hexdigest()}), 0)
        self.assert_trust_logged("others-may-write")
        self.assertEqual(len(self.record.starts(30)), 1)

    def test_a_network_drive_is_never_trusted(self):
        share = self.work / "share"
        self.wine.set_drives({"e": (share, "network")})
        try:
            self.assertEqual(self.run_launcher({}), 0)
            self.assertEqual((share / "CorvaSoft" / "Trevalion" / "Trevalion.exe").read_bytes(), self.client)
            starts = self.record.starts(30)
            self.assertEqual([start["exe"].lower() for start in starts], ["e:\\corvasoft\\trevalion\\trevalion.exe"])
            self.assert_trust_logged("remote-volume")
        finally:
            self.wine.reset_drives()

    def test_the_users_own_folder_keeps_the_memo(self):
        self.assertEqual(self.run_launcher({}), 0)
        self.assert_installed_in(self.wine.install_dir)
        self.assert_trust_logged("owned", memo="allowed", hold="no")

    def assert_trust_logged(self, rule, memo="no", hold="until-started"):
        lines = [line.details for line in launcher_log.read(self.wine) if line.event == "program-trust"]
        self.assertEqual(lines, [{"rule": rule, "memo": memo, "hold": hold}])

    # -- InstallScope ---------------------------------------------------------------------

    def test_user_scope_installs_links_and_starts_the_client_in_the_local_application_data_folder(self):
        self.assertEqual(self.run_launcher({"InstallScope": "user"}), 0)
        self.assert_installed_in(self.user_install_dir)
        # The launcher's log lives in the same folder of the user's.
        self.assertEqual(sorted(p.name for p in self.user_install_dir.iterdir()), ["Trevalion.exe", "launcher.log"])
        self.assertFalse((self.wine.drive_c / "CorvaSoft").exists(), "the drive's folder was touched")

    def test_drive_scope_by_name_by_default_and_for_a_value_that_names_no_scope(self):
        cases = [
            ("drive", {"InstallScope": "drive"}),
            ("left out", {}),
            ("a value another tool wrote", corva_wine.BlockAsWritten({"InstallScope": "User"})),
        ]
        for name, settings in corva_wine.rows(cases, under_qemu=1):
            with self.subTest(name):
                self.setUp()
                self.assertEqual(self.run_launcher(settings), 0)
                self.assert_installed_in(self.wine.install_dir)
                # The user's folder holds the launcher's log, and nothing of the client.
                held = {path.name for path in self.user_install_dir.iterdir()} if self.user_install_dir.exists() else set()
                self.assertLessEqual(held, {"launcher.log"}, "the client went into the user's folder")


if __name__ == "__main__":
    unittest.main()
