"""The launcher window under Wine, driven as a person would through tools/test/ui_driver: its
look and layout at two DPI settings, the start 500 ms after creation, progress and status
texts from slow servers, Cancel in every phase of a download (the window closes, nothing is
installed, no error page), the download failure box and error page, the close box during a
download, and the install drive under several drive layouts.
"""
import json
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
from ui_driver import UiDriver, UiTimeout  # noqa: E402
from launcher_texts import (APP_TITLE, CANCEL, CAPTION_INFO, DOWNLOAD_FAILED, ERROR_URL, STATUS_BEGIN,  # noqa: E402
                            STATUS_DOWNLOADING, STATUS_WAITING)


# Client area and part rectangles (left, top, width, height) as the window must show them:
# the layout table at 96 DPI, and its scaled form at 144 DPI, where the right-anchored parts
# keep their scaled distance to the right edge.
LAYOUTS = {
    96: {
        "client": [469, 79],
        "Image1": [16, 16, 48, 48],
        "progressBar1": [82, 18, 371, 17],
        "Label1": [84, 48, 285, 13],
        "btnCancel": [378, 42, 75, 25],
    },
    144: {
        "client": [704, 119],
        "Image1": [24, 24, 72, 72],
        "progressBar1": [123, 27, 557, 26],
        "Label1": [126, 72, 428, 20],
        "btnCancel": [567, 63, 113, 38],
    },
}


def hex_gbk(text):
    return text.encode("gbk").hex()


def hold_request(release, times):
    """Takes the request and answers nothing until released: the window waits for its
    first report."""

    def handler(conn, request):
        times.append(time.time())
        release.wait(60)
        return False

    return handler


def headers_then_slow_body(size, piece, delay, pause, mode="length"):
    """The response head, a pause (the worker has reported 0), then the body slowly."""

    def handler(conn, request):
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n"
        if mode == "length":
            head += f"Content-Length: {size}\r\n"
        elif mode == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        conn.sendall((head + "\r\n").encode("latin-1"))
        time.sleep(pause)
        sent = 0
        while sent < size:
            block = b"\0" * min(piece, size - sent)
            conn.sendall(b"%x\r\n%s\r\n" % (len(block), block) if mode == "chunked" else block)
            sent += len(block)
            time.sleep(delay)
        if mode == "chunked":
            conn.sendall(b"0\r\n\r\n")
        return False

    return handler


class LauncherWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()
        cls.ui = UiDriver(cls.wine)
        cls.artifacts = corva_wine.ARTIFACTS
        cls.artifacts.mkdir(parents=True, exist_ok=True)

    def setUp(self):
        shutil.rmtree(self.wine.drive_c / "CorvaSoft", ignore_errors=True)
        self.wine.clear_recorded_urls()
        launcher_log.clear(self.wine)

    def serve(self, handler):
        server = loopback_http.ScriptedServer(handler, max_requests=5, lifetime=120)
        server.__enter__()
        self.addCleanup(server.stop)
        return server

    def start_launcher(self, server):
        exe = self.wine.tools_dir / f"launcher_{self._testMethodName}.exe"
        process = launcher_run.start_launcher(self.wine, {"UpdateUrl": server.url(), "ErrorUrl": ERROR_URL}, exe)
        self.addCleanup(process.kill)
        return process

    def held_launcher(self):
        """A launcher whose download never gets an answer while the test looks at it."""
        release, times = threading.Event(), []
        self.addCleanup(release.set)
        server = self.serve(hold_request(release, times))
        return self.start_launcher(server), times

    def assert_ends_quietly(self, process, within=15):
        """The program ends with 0, with no box and no error page, and installs nothing."""
        self.assertEqual(process.wait(within), 0)
        self.assertEqual(self.wine.recorded_urls(wait=1.5), [])
        install_dir = self.wine.install_dir
        self.assertFalse((install_dir / "Trevalion.exe").exists())
        self.assertFalse((install_dir / "CorvaKelZip.Zip").exists())

    # -- look and layout ----------------------------------------------------------------

    def assert_layout(self, state):
        layout = LAYOUTS[state["dpi"]]
        self.assertEqual(state["client"], layout["client"])
        parts = {name: part["rect"] for name, part in state["parts"].items()}
        self.assertEqual(parts, {name: rect for name, rect in layout.items() if name != "client"})
        left, top, width, height = state["window"]
        screen_width, screen_height = state["screen"]
        self.assertLessEqual(abs(2 * left + width - screen_width), 1, "centred horizontally")
        self.assertLessEqual(abs(2 * top + height - screen_height), 1, "centred vertically")

    def test_window_at_start(self):
        process, _ = self.held_launcher()
        state = self.ui.state(wait=30, visible=True)
        self.assertEqual(state["class"], "TFrmMain")
        self.assertEqual(state["title"], APP_TITLE)
        self.assertEqual(state["title_hex"], hex_gbk(APP_TITLE))
        frame = {key: state[key] for key in ("caption", "sysmenu", "minimizebox", "maximizebox", "sizable",
                                             "dialog_frame", "enabled")}
        self.assertEqual(frame, {"caption": True, "sysmenu": True, "minimizebox": False, "maximizebox": False,
                                 "sizable": False, "dialog_frame": True, "enabled": True})
        self.assertEqual(state["background_rgb"], state["btnface_rgb"])
        self.assert_layout(state)

        parts = state["parts"]
        self.assertEqual(parts["progressBar1"]["range"], [0, 100])
        self.assertEqual(parts["progressBar1"]["position"], 0)
        self.assertFalse(parts["progressBar1"]["smooth"])
        self.assertFalse(parts["progressBar1"]["vertical"])
        self.assertTrue(parts["Image1"]["has_icon"])
        self.assertEqual((parts["Label1"]["text"], state["status"]), ("", ""))
        cancel = parts["btnCancel"]
        self.assertEqual(cancel["text"], CANCEL)
        self.assertEqual(cancel["text_hex"], hex_gbk(CANCEL))
        self.assertEqual((cancel["enabled"], cancel["default"], cancel["tabstop"]), (False, False, True))
        # Tab order: the progress bar first, then the button.
        order = state["z_order"]
        self.assertLess(order.index("progressBar1"), order.index("btnCancel"))

        self.ui.close()
        self.assert_ends_quietly(process)

    def test_look_at_96_and_144_dpi(self):
        """Screenshots for a person to look at, and the layout read at both settings."""
        self.addCleanup(self.set_display, 96, decorated=True)
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self.set_display(dpi, decorated=False)
                server = self.serve(loopback_http.serve_bytes(b"\0" * 4_000_000, chunk_size=16384, delay=0.05))
                process = self.start_launcher(server)
                state = self.ui.state(wait=30, visible=True, status=STATUS_DOWNLOADING, progress_at_least=3)
                self.assertEqual(state["dpi"], dpi)
                self.assert_layout(state)
                self.save_window_picture(state, self.artifacts / f"window-{dpi}dpi.png")
                self.ui.close()
                self.assert_ends_quietly(process)

    def set_display(self, dpi, decorated):
        # Without a window manager on the display, Wine draws the caption itself only when
        # told to; the settings are read when a program starts, after a wineserver restart.
        self.wine.reg_add("HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD", dpi)
        if decorated:
            self.wine.reg_delete("HKCU\\Software\\Wine\\X11 Driver", "Decorated")
        else:
            self.wine.reg_add("HKCU\\Software\\Wine\\X11 Driver", "Decorated", "REG_SZ", "N")
        self.wine.restart_wineserver()

    def save_window_picture(self, state, path):
        time.sleep(0.3)  # the last paint
        with tempfile.TemporaryDirectory() as scratch:
            screen = self.wine.screenshot(Path(scratch) / "screen.png")
            left, top, width, height = state["window"]
            subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{left}+{top}", "+repage", str(path)],
                           check=True, timeout=30)

    # -- the start and the download ---------------------------------------------------

    def test_download_starts_500_ms_after_creation(self):
        watcher = self.wine.start(corva_wine.tool_exe("ui_driver"), ["state", "--wait", "60"])
        self.addCleanup(watcher.kill)
        time.sleep(3)  # the watcher polls before the window exists
        self.assertIsNone(watcher.poll())
        process, request_times = self.held_launcher()
        self.assertEqual(watcher.wait(60), 0)
        first_seen = last_json(watcher.stdout())
        self.assertEqual((first_seen["status"], first_seen["progress"]), ("", 0))
        deadline = time.monotonic() + 10
        while not request_times and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(request_times, "the download did not start")
        # The driver sees the window a poll after it appears, so the measured delay is a
        # little shorter than the real one; the upper bound only says the timer fires once.
        delay = request_times[0] - first_seen["now"]
        self.assertGreaterEqual(delay, 0.3)
        self.assertLess(delay, 10.0)
        state = self.ui.state()
        self.assertEqual((state["status"], state["cancel_enabled"]), ("", False))
        self.ui.close()
        self.assert_ends_quietly(process)

    def test_slow_download_shows_begin_then_progress(self):
        server = self.serve(headers_then_slow_body(3_000_000, 32768, 0.1, pause=3))
        process = self.start_launcher(server)
        # The report of 0 sets the text, then enables the button: wait for both.
        begun = self.ui.state(wait=30, status=STATUS_BEGIN, cancel_enabled=True)
        self.assertEqual(begun["status_hex"], hex_gbk(STATUS_BEGIN))
        self.assertEqual((begun["progress"], begun["cancel_enabled"]), (0, True))
        first = self.ui.state(wait=30, status=STATUS_DOWNLOADING, progress_at_least=1)
        later = self.ui.state(wait=30, progress_at_least=first["progress"] + 10)
        self.assertEqual(later["status_hex"], hex_gbk(STATUS_DOWNLOADING))
        self.assertTrue(later["cancel_enabled"])
        self.ui.close()
        self.assert_ends_quietly(process)

    # -- Cancel -------------------------------------------------------------------------

    def test_cancel_stops_the_download_and_closes(self):
        cases = [
            # name, server, what the window shows when Cancel is clicked
            ("announced_size", headers_then_slow_body(4_000_000, 16384, 0.05, pause=0),
             {"status": STATUS_DOWNLOADING, "progress_at_least": 2}),
            ("unknown_size", headers_then_slow_body(4_000_000, 16384, 0.05, pause=0, mode="close"),
             {"status": STATUS_BEGIN, "cancel_enabled": True}),
            ("first_percent", headers_then_slow_body(50_000_000, 8192, 0.2, pause=0),
             {"status": STATUS_BEGIN, "cancel_enabled": True}),
            ("before_first_byte", headers_then_slow_body(4_000_000, 16384, 0.05, pause=3),
             {"status": STATUS_BEGIN, "cancel_enabled": True}),
            # Every chunk reports 0 and then its own percentage: the text flickers, the button stays.
            ("chunked", headers_then_slow_body(4_000_000, 16384, 0.05, pause=0, mode="chunked"),
             {"cancel_enabled": True}),
        ]
        for name, handler, showing in cases:
            with self.subTest(name):
                self.setUp()
                server = self.serve(handler)
                process = self.start_launcher(server)
                self.ui.state(wait=30, **showing)
                self.ui.click_cancel(wait=5)
                started = time.monotonic()
                self.assert_ends_quietly(process)
                self.assertLess(time.monotonic() - started, 10, "the window closed at the next report")
                self.assertEqual(len(server.requests), 1)

    # -- failure and closing ------------------------------------------------------------

    def test_failed_download_shows_box_then_error_page(self):
        server = self.serve(loopback_http.serve_status(404, b"<html>not here</html>", "Not Found"))
        process = self.start_launcher(server)
        box = self.ui.wait_message_box(timeout=30)
        self.assertEqual((box["caption"], box["text"]), (CAPTION_INFO, DOWNLOAD_FAILED))
        self.assertEqual((box["caption_hex"], box["text_hex"]), (hex_gbk(CAPTION_INFO), hex_gbk(DOWNLOAD_FAILED)))
        self.assertEqual([button["name"] for button in box["buttons"]], ["OK"])
        self.assertFalse(box["icon"])
        self.assertTrue(box["owner_is_launcher"])
        self.assertFalse(box["launcher_enabled"], "the box is modal to the window")
        with self.assertRaises(UiTimeout):
            self.ui.close(wait=0)  # the close box cannot be used while the box is up
        self.assertEqual(self.wine.recorded_urls(), [], "the error page follows the box")
        self.save_box_picture()
        self.ui.press("OK")
        self.assertEqual(process.wait(20), 0, process.wine_log())
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        launcher_run.assert_failure_logged(self, self.wine, "status", status="404", host="127.0.0.1")

    def save_box_picture(self):
        time.sleep(0.3)
        self.wine.screenshot(self.artifacts / "download-failed-box.png")

    def test_close_box_during_download_ends_at_once(self):
        server = self.serve(headers_then_slow_body(4_000_000, 16384, 0.05, pause=0))
        process = self.start_launcher(server)
        self.ui.state(wait=30, status=STATUS_DOWNLOADING)
        self.ui.close()
        started = time.monotonic()
        self.assert_ends_quietly(process, within=10)
        self.assertLess(time.monotonic() - started, 10)

    # -- two launchers, a held download file ----------------------------------------------

    def test_second_launcher_brings_the_first_to_front_and_ends(self):
        first, times = self.held_launcher()
        self.ui.state(wait=30, visible=True)
        deadline = time.monotonic() + 30
        while not times:
            self.assertLess(time.monotonic(), deadline, "the first launcher did not start its download")
            time.sleep(0.1)
        second = self.wine.start(self.wine.tools_dir / f"launcher_{self._testMethodName}.exe")
        self.addCleanup(second.kill)
        self.assertEqual(second.wait(30), 0, second.wine_log())
        self.assertIsNone(first.poll(), "the first launcher goes on")
        self.assertEqual(len(times), 1, "one download only")
        self.ui.close()
        self.assert_ends_quietly(first)

    def hold_with_file_locker(self, path):
        """Another program holds path without sharing until the test ends or the returned
        release flag is touched."""
        release_flag = self.wine.tools_dir / f"release_{path.name}.flag"
        release_flag.unlink(missing_ok=True)
        locker = self.wine.start(corva_wine.tool_exe("file_locker"),
                                 [self.wine.win_path(path), self.wine.win_path(release_flag)])
        self.addCleanup(locker.kill)
        self.addCleanup(release_flag.touch)
        deadline = time.monotonic() + 30
        while "locked" not in locker.stdout():
            self.assertIsNone(locker.poll(), "file_locker ended")
            self.assertLess(time.monotonic(), deadline, "file_locker did not lock")
            time.sleep(0.1)
        return release_flag

    def test_waits_while_another_launcher_installs_into_the_folder(self):
        """The folder's lock file held as a launcher of another session holds it: this one
        touches nothing and waits, with its status and Cancel, then goes on once it is free;
        Cancel ends the wait."""
        install_dir = self.wine.install_dir
        for cancel in (False, True):
            with self.subTest("cancelled" if cancel else "the other ends"):
                self.setUp()
                install_dir.mkdir(parents=True)
                lock = install_dir / "CorvaTrevalion.lock"
                lock.write_bytes(b"")
                # A leftover the recovery would remove, were the folder not someone else's now.
                (install_dir / "CorvaKelZip.temp").write_bytes(b"the other launcher's download")
                release_flag = self.hold_with_file_locker(lock)
                process, times = self.held_launcher()
                state = self.ui.state(wait=30, status=STATUS_WAITING, cancel_enabled=True)
                self.assertEqual(state["status_hex"], hex_gbk(STATUS_WAITING))
                time.sleep(2)
                self.assertEqual(times, [], "nothing is requested while the folder is held")
                self.assertTrue((install_dir / "CorvaKelZip.temp").exists(), "the other's files are left")
                if cancel:
                    self.ui.click_cancel()
                    self.assert_ends_quietly(process)
                    self.assertEqual(times, [])
                    continue
                release_flag.touch()
                deadline = time.monotonic() + 30
                while not times:
                    self.assertLess(time.monotonic(), deadline, "the download did not start once the folder was free")
                    time.sleep(0.1)
                leftover = install_dir / "CorvaKelZip.temp"
                self.assertNotEqual(leftover.read_bytes() if leftover.exists() else b"", b"the other launcher's download")
                self.ui.close()
                self.assert_ends_quietly(process)

    def test_held_download_file_fails_the_download(self):
        install_dir = self.wine.install_dir
        install_dir.mkdir(parents=True)
        temp_file = install_dir / "CorvaKelZip.temp"
        temp_file.write_bytes(b"held by another program")
        self.hold_with_file_locker(temp_file)

        release, times = threading.Event(), []
        self.addCleanup(release.set)
        process = self.start_launcher(self.serve(hold_request(release, times)))
        box = self.ui.wait_message_box(timeout=30)
        self.assertEqual((box["text"], box["caption"]), (DOWNLOAD_FAILED, CAPTION_INFO))
        self.ui.press("OK")
        self.assertEqual(process.wait(15), 0, process.wine_log())
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(times, [], "nothing was requested")
        self.assertEqual(temp_file.read_bytes(), b"held by another program")

    # -- install location ---------------------------------------------------------------

    def test_install_drive_follows_the_drive_types(self):
        self.addCleanup(self.wine.reset_drives)
        with tempfile.TemporaryDirectory(prefix="corva-drives-") as scratch:
            roots = {letter: Path(scratch) / letter for letter in "ade"}
            cases = [
                ("dvd_d_gives_system_drive", {"d": (roots["d"], "cdrom")}, "c"),
                ("fixed_d", {"d": (roots["d"], "hd")}, "d"),
                ("removable_a_network_e", {"a": (roots["a"], "floppy"), "e": (roots["e"], "network")}, "e"),
            ]
            for name, drives, expected in cases:
                with self.subTest(name):
                    for root in roots.values():
                        shutil.rmtree(root, ignore_errors=True)
                    shutil.rmtree(self.wine.drive_c / "CorvaSoft", ignore_errors=True)
                    self.wine.set_drives(drives)
                    process, _ = self.held_launcher()
                    self.ui.state(wait=30, visible=True)
                    self.ui.close()
                    self.assertEqual(process.wait(15), 0, process.wine_log())
                    places = {"c": self.wine.drive_c, **roots}
                    made = sorted(letter for letter, root in places.items()
                                  if (root / "CorvaSoft" / "Trevalion").is_dir())
                    self.assertEqual(made, [expected])


def last_json(text):
    return json.loads([line for line in text.splitlines() if line.startswith("{")][-1])


if __name__ == "__main__":
    unittest.main()
