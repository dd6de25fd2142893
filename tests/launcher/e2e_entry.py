"""The program entry under Wine: which course a packed launcher takes, which page it opens
and with which exit code."""
import time
import unittest

from corva_wine import BlockAsWritten, WineEnv, pack, report, rows, tool_exe
from launcher_run import pack_launcher, run_launcher
from ui_driver import UiDriver

ERROR_PAGE_DEFAULT = "http://www.corvasoft.com:88/downloadComplete"


class EntryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineEnv.shared()
        cls.wine.reset_drives()
        cls.folder = cls.wine.drive_c / "entry"
        cls.folder.mkdir(exist_ok=True)

    def setUp(self):
        self.wine.clear_recorded_urls()

    def run_launcher(self, settings, name="launcher.exe", args=(), after_packing=None):
        """Packs the launcher (settings None: no block), runs it and returns its exit code."""
        return run_launcher(self.wine, settings, self.folder / name, args=args, after_packing=after_packing, timeout=60)

    def test_error_page_course(self):
        cases = [
            ("no block", None, ERROR_PAGE_DEFAULT),
            ("configured ErrorUrl", {"UpdateUrl": "", "ErrorUrl": "http://127.0.0.1:9/sorry?site=7"},
             "http://127.0.0.1:9/sorry?site=7"),
            ("ErrorUrl with GBK text", {"ErrorUrl": "http://127.0.0.1/错误页"}, "http://127.0.0.1/错误页"),
            ("block without UpdateUrl", {"ServerUrl": "trevalion://srv:9068"}, ERROR_PAGE_DEFAULT),
            ("empty UpdateUrl", {"UpdateUrl": "", "ErrorUrl": ""}, ERROR_PAGE_DEFAULT),
            ("letter case of the key matters", BlockAsWritten({"updateurl": "http://127.0.0.1:9/p.zip"}),
             ERROR_PAGE_DEFAULT),
        ]
        for name, settings, expected in rows(cases, under_qemu=3):
            with self.subTest(name):
                self.wine.clear_recorded_urls()
                code = self.run_launcher(settings)
                self.assertEqual(code, 0)
                self.assertEqual(self.wine.recorded_urls(wait=10), [expected])
                report(f"{name}: exit {code}, opened {expected}")

    def test_command_line_arguments_change_nothing(self):
        code = self.run_launcher({"ErrorUrl": "http://127.0.0.1:9/e"}, args=["UpdateUrl=http://x/", "/S", "--help"])
        self.assertEqual(code, 0)
        self.assertEqual(self.wine.recorded_urls(wait=10), ["http://127.0.0.1:9/e"])

    def test_repacking_replaces_the_block(self):
        def pack_again(path):
            return pack(path, {"ErrorUrl": "http://127.0.0.1:9/second"}, path)

        code = self.run_launcher({"ErrorUrl": "http://127.0.0.1:9/first"}, after_packing=pack_again)
        self.assertEqual(code, 0)
        self.assertEqual(self.wine.recorded_urls(wait=10), ["http://127.0.0.1:9/second"])

    def test_unreadable_program_file_shows_the_error_box_and_exits_1(self):
        path = pack_launcher({"ErrorUrl": "http://127.0.0.1:9/e"}, self.folder / "vanishing.exe")
        starter = self.wine.start(tool_exe("start_suspended"), [self.wine.win_path(path)])
        try:
            deadline = time.monotonic() + 30
            while "suspended" not in starter.stdout() and time.monotonic() < deadline:
                time.sleep(0.1)
            path.unlink()
            # With no launcher window up, the driver takes the box that has no owner.
            ui = UiDriver(self.wine)
            box = ui.wait_message_box(timeout=20)
            self.assertIn("vanishing.exe", box["text"])
            self.assertTrue(box["icon"])
            self.assertEqual([button["name"] for button in box["buttons"]], ["OK"])
            ui.press("OK", wait=5)
            self.assertEqual(starter.wait(timeout=30), 1)
        finally:
            starter.kill()
        self.assertEqual(self.wine.recorded_urls(), [])


if __name__ == "__main__":
    unittest.main()
