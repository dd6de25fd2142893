"""Installation of the downloaded package under Wine, as a user meets it: which ".exe"
entries land in the install folder, which one becomes Trevalion.exe, the messages of a
package without a program or without content, an error page saved as the package, and
the Abort / Retry / Ignore prompts while the installed program is locked. Every case
checks the install folder afterwards and that the package and the temporary file are gone.
"""
import io
import re
import shutil
import sys
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import loopback_http  # noqa: E402
from ui_driver import UiDriver, UiTimeout  # noqa: E402
from launcher_texts import CAPTION_ERROR, DOWNLOAD_FAILED, ERROR_URL, UNZIP_FAILED  # noqa: E402

PACKAGE_PATH = "/client.zip"
TARGET = "C:\\CorvaSoft\\Trevalion\\Trevalion.exe"
MISSING_TARGET = "解压文件中缺少目标文件" + TARGET
DELETE_PROMPT = re.compile(re.escape("删除文件" + TARGET + "出错: ") + r"(.*)\r\n" +
                           re.escape("请检查程序是否已经在运行, 请手动中止程序, 或者取消退出安装!"), re.S)
RENAME_PROMPT = re.compile(re.escape("保存文件到" + TARGET + "出错: ") + r"(.*)\r\n" +
                           re.escape("请检查程序是否已经在运行, 请手动中止程序再重试, 或者取消退出安装!"), re.S)
OLD_PROGRAM = b"MZ the installed client"


def zip_bytes(entries):
    """entries: [(name, bytes)], deflated, in this order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        for name, data in entries:
            package.writestr(name, data)
    return buffer.getvalue()


class InstallPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()
        cls.wine.reset_drives()
        cls.client = corva_wine.tool_exe("sample_client").read_bytes()
        cls.root = cls.wine.drive_c / "corva" / "e2e_install_package"
        cls.install_dir = cls.wine.install_dir

    def setUp(self):
        shutil.rmtree(self.install_dir, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.wine.clear_recorded_urls()
        self.record = self.root / "client.jsonl"

    # -- running ------------------------------------------------------------------------

    def next_box(self, previous_text, timeout=60):
        """The next message box whose text differs from the one just answered; None when
        the launcher ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                box = UiDriver(self.wine).wait_message_box(timeout=0)
                if box.get("text") != previous_text:
                    return box
            except UiTimeout:
                pass
            if self.process.poll() is not None:
                return None
            time.sleep(0.2)
        self.fail(f"no new message box after {previous_text!r}")

    def run_launcher(self, body, answer=None, timeout=120):
        """Serves body as the package and runs a packed launcher. answer(box) names the
        button to press for each box shown, in turn; returns (exit code, boxes)."""
        handler = loopback_http.route({PACKAGE_PATH: loopback_http.serve_bytes(body)})
        boxes = []
        with loopback_http.ScriptedServer(handler, max_requests=5, lifetime=timeout) as server:
            settings = {"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL, "ServerUrl": "srv:9068"}
            launcher = corva_wine.pack(corva_wine.launcher_exe(), settings, self.root / "CorvaTrevalionLauncher.exe")
            client_env = {"CORVA_SAMPLE_CLIENT_RECORD": self.wine.win_path(self.record), "CORVA_SAMPLE_CLIENT_EXIT": "0"}
            self.process = self.wine.start(launcher, cwd=self.root, extra_env=client_env)
            try:
                text = None
                while (box := self.next_box(text)) is not None:
                    boxes.append(box)
                    text = box.get("text")
                    UiDriver(self.wine).press(answer(box) if answer else "OK", wait=10)
                return self.process.wait(timeout), boxes
            finally:
                self.process.kill()

    def lock(self, path):
        """Holds path open without sharing until release() is called."""
        self.release_flag = self.root / "release.flag"
        self.release_flag.unlink(missing_ok=True)
        self.locker = self.wine.start(corva_wine.tool_exe("file_locker"),
                                      [self.wine.win_path(path), self.wine.win_path(self.release_flag)])
        deadline = time.monotonic() + 30
        while "locked" not in self.locker.stdout():
            self.assertIsNone(self.locker.poll(), "file_locker ended")
            self.assertLess(time.monotonic(), deadline, "file_locker did not lock")
            time.sleep(0.1)
        self.addCleanup(self.release)

    def release(self):
        self.release_flag.write_bytes(b"")
        self.locker.wait(30)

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
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and not self.record.exists():
            time.sleep(0.2)
        return self.record.exists()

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
                self.install_dir.mkdir(parents=True)
                (self.install_dir / "Trevalion.exe").write_bytes(OLD_PROGRAM)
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
        buttons = ["Abort", "Retry", "Ignore"]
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
                self.install_dir.mkdir(parents=True)
                old = self.install_dir / "Trevalion.exe"
                old.write_bytes(OLD_PROGRAM)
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


if __name__ == "__main__":
    unittest.main()
