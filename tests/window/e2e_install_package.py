"""Installation of the downloaded package under Wine, as a user meets it: which ".exe"
entries land in the install folder, which one becomes Trevalion.exe, the messages of a
package without a program or without content, an error page saved as the package, and
the Abort / Retry / Ignore prompts while the installed program or the new one is locked,
a read-only installed program, a folder standing where the program goes, and the next
starts after a launcher ended from outside.
Every case checks the install folder afterwards and that the package and the temporary
file are gone; Trevalion.exe is the old program or the new one after every way out.
"""
import io
import os
import re
import stat
import struct
import sys
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
from packages import with_bad_crc, zip_bytes  # noqa: E402
from ui_driver import UiDriver, UiDriverEnded, UiTimeout  # noqa: E402
from launcher_texts import CAPTION_ERROR, DOWNLOAD_FAILED, ERROR_URL, UNZIP_FAILED  # noqa: E402

PACKAGE_PATH = "/client.zip"
TARGET = "C:\\CorvaSoft\\Trevalion\\Trevalion.exe"
MISSING_TARGET = "解压文件中缺少目标文件" + TARGET
DELETE_PROMPT = re.compile(re.escape("删除文件" + TARGET + "出错: ") + r"(.*)\r\n" +
                           re.escape("请检查程序是否已经在运行, 请手动中止程序, 或者取消退出安装!"), re.S)
RENAME_PROMPT = re.compile(re.escape("保存文件到" + TARGET + "出错: ") + r"(.*)\r\n" +
                           re.escape("请检查程序是否已经在运行, 请手动中止程序再重试, 或者取消退出安装!"), re.S)
OLD_PROGRAM = b"MZ the installed client"
BUTTONS = ["Abort", "Retry", "Ignore"]


def with_shared_data(name, data, copies):
    """One entry and `copies` more central headers pointing at its local header and data,
    as a zip bomb is made."""
    package = zip_bytes([(name, data)])
    directory = package.find(b"PK\x01\x02")
    end = package.find(b"PK\x05\x06")
    header = package[directory:end]
    name_length = struct.unpack_from("<H", header, 28)[0]
    headers = [header] + [header[:46] + f"copy{i}.exe".encode().rjust(name_length, b"_")[-name_length:] +
                          header[46 + name_length:] for i in range(copies)]
    central = b"".join(headers)
    count = 1 + copies
    end_record = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count, count, len(central), directory, 0)
    return package[:directory] + central + end_record


class InstallPackage(launcher_run.LauncherTest):
    folder = "e2e_install_package"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.install_dir = cls.wine.install_dir

    def setUp(self):
        super().setUp()
        self.lockers = {}

    # -- running ------------------------------------------------------------------------

    def next_box(self, process, previous, timeout=60):
        """The next message box, another window than the one just answered; None when the
        launcher ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                box = UiDriver(self.wine).wait_message_box(timeout=0)
                if previous is None or box.get("window") != previous.get("window"):
                    return box
            except UiTimeout:
                pass
            except UiDriverEnded as ended:
                # A look that never happened: the next one follows, as after "no box".
                print(f"next_box: {ended}", file=sys.stderr, flush=True)
            if process.poll() is not None:
                return None
            time.sleep(0.2)
        self.fail(f"no new message box after {previous!r}")

    def run_launcher(self, body, answer=None, timeout=120, kill_when=None):
        """Serves body (bytes, or a handler) as the package and runs a packed launcher.
        answer(box) names the button to press for each box shown, in turn, or None to end
        the launcher there as Task Manager would; kill_when(), while true of nothing shown
        yet, ends it the same way once it turns true. Returns (exit code, or None when
        ended so, boxes)."""
        boxes = []

        def watch(process):
            if kill_when:
                deadline = time.monotonic() + timeout
                while not kill_when():
                    self.assertIsNone(process.poll(), "the launcher ended before it could be killed")
                    self.assertLess(time.monotonic(), deadline, "the moment to kill the launcher never came")
                    time.sleep(0.01)
                process.kill()
                return
            box = None
            while (box := self.next_box(process, box)) is not None:
                boxes.append(box)
                button = answer(box) if answer else "OK"
                if button is None:
                    process.kill()
                    return
                UiDriver(self.wine).press(button, wait=10)

        with launcher_run.serve_files({PACKAGE_PATH: body}, timeout=timeout) as server:
            settings = {"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, "ServerUrl": "srv:9068"}
            return super().run_launcher(settings, while_running=watch, timeout=timeout), boxes

    def lock(self, path):
        """Holds path open without sharing until release(path) is called."""
        flag = self.root / f"release-{path.name}.flag"
        flag.unlink(missing_ok=True)
        locker = self.wine.start(corva_wine.tool_exe("file_locker"),
                                 [self.wine.win_path(path), self.wine.win_path(flag)])
        deadline = time.monotonic() + 30
        while "locked" not in locker.stdout():
            self.assertIsNone(locker.poll(), "file_locker ended")
            self.assertLess(time.monotonic(), deadline, "file_locker did not lock")
            time.sleep(0.1)
        self.lockers[path] = (locker, flag)
        self.addCleanup(self.release, path)

    def release(self, path=None):
        """Lets go of path, or of every file held."""
        for held in ([path] if path else list(self.lockers)):
            if held in self.lockers:
                locker, flag = self.lockers.pop(held)
                flag.write_bytes(b"")
                locker.wait(30)

    # -- checks -------------------------------------------------------------------------

    def installed(self):
        """The install folder afterwards: {name: bytes}, folders as name + "/"."""
        if not self.install_dir.exists():
            return {}
        return {p.name + ("/" if p.is_dir() else ""): (b"" if p.is_dir() else p.read_bytes())
                for p in self.install_dir.iterdir()}

    def assert_boxes(self, boxes, expected):
        """expected: [(text or compiled pattern, button names)]."""
        self.assertEqual(len(boxes), len(expected), [box.get("text") for box in boxes])
        for box, (text, buttons) in zip(boxes, expected):
            if isinstance(text, str):
                self.assertEqual(box["text"], text)
            else:
                match = text.fullmatch(box["text"])
                self.assertTrue(match, box["text"])
                error_text = match.group(1)
                self.assertTrue(error_text, "the system's error text is missing")
                self.assertFalse(error_text[-1] in ". \r\n\t", repr(error_text))
            self.assertEqual([b["name"] for b in box["buttons"]], buttons)
            self.assertEqual(box["buttons"][0]["default"], True)
            self.assertFalse(box["icon"])
            self.assertTrue(box["owner_is_launcher"])

    def client_started(self, wait=30):
        return self.record.started(wait)

    # -- the tests ----------------------------------------------------------------------

    def test_puts_the_package_program_in_place(self):
        other = b"MZ another tool"
        cases = [
            # name, entries, install folder afterwards (besides Trevalion.exe = the client)
            ("one program beside other files",
             [("readme.txt", b"read me"), ("TrevalionClient.exe", self.client), ("lib/helper.dll", b"MZ dll")], {}),
            ("program in a folder, extension in capitals", [("Client_1.2/", b""), ("Client_1.2/CLIENT.EXE", self.client)],
             {}),
            ("two programs: the later one", [("tool.exe", other), ("client.exe", self.client)], {"tool.exe": other}),
            ("the entry is named Trevalion.exe", [("bin/TREVALION.EXE", self.client)], {}),
        ]
        for name, entries, others in cases:
            with self.subTest(name):
                self.setUp()
                self.install_program(OLD_PROGRAM)
                code, boxes = self.run_launcher(zip_bytes(entries))
                self.assertEqual(code, 0)
                self.assertEqual(boxes, [])
                self.assertTrue(self.client_started(), "the new program was not started")
                installed = self.installed()
                self.assertEqual(installed.pop("Trevalion.exe", None), self.client)
                self.assertEqual(installed, others)

    def test_reports_a_package_without_a_usable_program(self):
        cases = [
            # name, package, boxes, install folder afterwards
            ("empty program", zip_bytes([("client.exe", b"")]), [MISSING_TARGET], {"client.exe": b""}),
            ("no program", zip_bytes([("readme.txt", b"read me")]), [MISSING_TARGET], {}),
            ("encrypted program", self.encrypted_package(), [MISSING_TARGET], {}),
            ("empty package", b"", [UNZIP_FAILED, MISSING_TARGET], {}),
        ]
        for name, package, texts, after in cases:
            with self.subTest(name):
                self.setUp()
                code, boxes = self.run_launcher(package)
                self.assertEqual(code, 0)
                self.assert_boxes(boxes, [(text, ["OK"]) for text in texts])
                self.assertTrue(all(box["caption"] == CAPTION_ERROR for box in boxes))
                self.assertEqual(self.installed(), after)
                self.assertFalse(self.client_started(wait=1))
                self.assertEqual(self.wine.recorded_urls(), [])

    def encrypted_package(self):
        data = bytearray(zip_bytes([("client.exe", self.client)]))
        # Set the encryption flag in the local and the central header.
        for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            at = data.find(signature) + flags_at
            data[at] |= 0x01
        return bytes(data)

    def test_an_error_page_saved_as_the_package_fails_the_download(self):
        page = b"<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>\r\n"
        code, boxes = self.run_launcher(page)
        self.assertEqual(code, 0)
        self.assertEqual([(box["text"], box["caption"]) for box in boxes], [(DOWNLOAD_FAILED, "提示")])
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(self.installed(), {})
        self.assertFalse(self.client_started(wait=1))

    def test_prompts_while_the_installed_program_is_locked(self):
        buttons = BUTTONS
        cases = [
            # name, answers (by prompt), prompts shown, new program in place
            ("retry after it is released", {"delete": "Retry"}, [DELETE_PROMPT], True),
            ("abort the deletion", {"delete": "Abort"}, [DELETE_PROMPT], False),
            ("ignore the deletion, abort the rename", {"delete": "Ignore", "rename": "Abort"},
             [DELETE_PROMPT, RENAME_PROMPT], False),
            ("ignore both", {"delete": "Ignore", "rename": "Ignore"}, [DELETE_PROMPT, RENAME_PROMPT], False),
        ]
        for name, answers, prompts, replaced in cases:
            with self.subTest(name):
                self.setUp()
                old = self.install_program(OLD_PROGRAM)
                self.lock(old)

                def answer(box):
                    answer = answers["delete" if box["text"].startswith("删除") else "rename"]
                    if answer == "Retry":
                        self.release()
                    return answer

                code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client)]), answer)
                self.assertEqual(code, 0)
                self.assert_boxes(boxes, [(prompt, buttons) for prompt in prompts])
                installed = self.installed()
                if replaced:
                    self.assertEqual(installed, {"Trevalion.exe": self.client})
                    self.assertTrue(self.client_started())
                else:
                    self.assertEqual(installed, {"Trevalion.exe": OLD_PROGRAM, "client.exe": self.client})
                self.release()

    def test_a_failed_rename_after_the_delete_puts_the_old_program_back(self):
        """The virus scanner case: the old program is let go, but the new file is held."""
        old_client = self.client + b"\0old version"
        cases = [
            # name, answers to the rename prompt, result: started
            ("Retry, then Abort", ["Retry", "Abort"], False),
            ("Ignore", ["Ignore"], True),
        ]
        for name, rename_answers, started in cases:
            with self.subTest(name):
                self.setUp()
                old = self.install_program(old_client)
                self.lock(old)
                answers = iter(rename_answers)

                def answer(box):
                    if box["text"].startswith("删除"):
                        self.release(old)
                        self.lock(self.install_dir / "client.exe")
                        return "Retry"
                    return next(answers)

                code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client)]), answer)
                self.release()
                self.assertEqual(code, 0)
                self.assert_boxes(boxes, [(DELETE_PROMPT, BUTTONS)] + [(RENAME_PROMPT, BUTTONS)] * len(rename_answers))
                self.assertEqual(self.installed(), {"Trevalion.exe": old_client, "client.exe": self.client})
                self.assertEqual(self.client_started(wait=10 if started else 1), started)

    def test_a_failing_entry_named_like_the_program_leaves_the_old_one(self):
        cases = [
            ("CRC mismatch", with_bad_crc(zip_bytes([("Trevalion.exe", self.client)]))),
            ("empty", zip_bytes([("bin/TREVALION.exe", b"")])),
        ]
        for name, package in cases:
            with self.subTest(name):
                self.setUp()
                self.install_program(OLD_PROGRAM)
                code, boxes = self.run_launcher(package)
                self.assertEqual(code, 0)
                self.assert_boxes(boxes, [(MISSING_TARGET, ["OK"])])
                self.assertEqual(self.installed(), {"Trevalion.exe": OLD_PROGRAM})
                self.assertFalse(self.client_started(wait=1))

    def test_a_folder_where_the_program_goes_leaves_nothing_new(self):
        cases = [
            # name, answers to the rename prompt
            ("Abort", ["Abort"]),
            ("Retry, then Ignore", ["Retry", "Ignore"]),
        ]
        for name, rename_answers in cases:
            with self.subTest(name):
                self.setUp()
                (self.install_dir / "Trevalion.exe").mkdir(parents=True)
                answers = iter(rename_answers)
                code, boxes = self.run_launcher(zip_bytes([("TrevalionBrowser.exe", self.client)]),
                                                lambda box: next(answers))
                self.assertEqual(code, 0)
                self.assert_boxes(boxes, [(RENAME_PROMPT, BUTTONS)] * len(rename_answers))
                self.assertEqual(self.installed(), {"Trevalion.exe/": b""})

    def test_a_read_only_entry_does_not_block_the_next_update(self):
        self.install_program(OLD_PROGRAM)
        code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client, 0o100555)]))
        self.assertEqual((code, boxes), (0, []))
        self.assertTrue(self.client_started())
        target = self.install_dir / "Trevalion.exe"
        self.assertTrue(os.stat(target).st_mode & stat.S_IWUSR, "Trevalion.exe is read-only")

        self.record.clear()
        newer = self.client + b"\0newer version"
        code, boxes = self.run_launcher(zip_bytes([("client.exe", newer, 0o100555)]))
        self.assertEqual((code, boxes), (0, []))
        self.assertEqual(self.installed(), {"Trevalion.exe": newer})
        self.assertTrue(self.client_started())

    def test_a_read_only_installed_program_is_replaced_without_a_prompt(self):
        target = self.install_program(OLD_PROGRAM)
        target.chmod(0o444)
        code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client)]))
        self.assertEqual((code, boxes), (0, []))
        self.assertEqual(self.installed(), {"Trevalion.exe": self.client})
        self.assertTrue(os.stat(target).st_mode & stat.S_IWUSR, "Trevalion.exe is read-only")
        self.assertTrue(self.client_started())

    def test_killed_at_the_rename_prompt_the_next_starts_put_a_program_in_place(self):
        """The old program is let go, the new file is held, and the launcher is ended from
        Task Manager at the rename prompt; then a start whose download fails, then a good one."""
        old_client = self.client + b"\0old version"
        old = self.install_program(old_client)
        self.lock(old)

        def answer(box):
            if box["text"].startswith("删除"):
                self.release(old)
                self.lock(self.install_dir / "client.exe")
                return "Retry"
            return None

        code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client)]), answer)
        self.release()
        self.assertIsNone(code)
        self.assert_boxes(boxes, [(DELETE_PROMPT, BUTTONS), (RENAME_PROMPT, BUTTONS)])
        self.assertNotIn("Trevalion.exe", self.installed(), "the kill came too late to test anything")

        code, boxes = self.run_launcher(loopback_http.serve_status(404))
        self.assertEqual(code, 0)
        self.assertEqual([box["text"] for box in boxes], [DOWNLOAD_FAILED])
        self.assertEqual(self.installed(), {"Trevalion.exe": old_client, "client.exe": self.client})
        self.assertFalse(self.client_started(wait=1))

        code, boxes = self.run_launcher(zip_bytes([("client.exe", self.client)]))
        self.assertEqual((code, boxes), (0, []))
        self.assertEqual(self.installed(), {"Trevalion.exe": self.client})
        self.assertTrue(self.client_started())

    def test_killed_during_the_extraction_the_next_start_leaves_no_trace(self):
        large = self.client + bytes(256 * 1024 * 1024)
        package = zip_bytes([("client.exe", large)])
        del large
        self.install_program(OLD_PROGRAM)

        def extracting():
            return any(p.name.lower().startswith("crv") for p in self.install_dir.iterdir())

        code, _ = self.run_launcher(package, kill_when=extracting)
        self.assertIsNone(code)
        left = self.installed()
        self.assertEqual(left.pop("Trevalion.exe"), OLD_PROGRAM)
        self.assertIn("CorvaKelZip.Zip", left)

        code, boxes = self.run_launcher(loopback_http.serve_status(404))
        self.assertEqual(code, 0)
        self.assertEqual([box["text"] for box in boxes], [DOWNLOAD_FAILED])
        self.assertEqual(self.installed(), {"Trevalion.exe": OLD_PROGRAM})

    def test_entries_sharing_their_data_fail_like_a_damaged_package(self):
        self.install_program(OLD_PROGRAM)
        bomb = with_shared_data("client.exe", self.client, copies=7)
        self.assertEqual(len(zipfile.ZipFile(io.BytesIO(bomb)).infolist()), 8)
        code, boxes = self.run_launcher(bomb)
        self.assertEqual(code, 0)
        self.assertEqual([(box["text"], box["caption"]) for box in boxes], [(DOWNLOAD_FAILED, "提示")])
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(self.installed(), {"Trevalion.exe": OLD_PROGRAM})
        self.assertFalse(self.client_started(wait=1))


if __name__ == "__main__":
    unittest.main()
