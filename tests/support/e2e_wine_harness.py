"""The Wine harness itself: a program that dies on an unhandled exception ends at once (no
debugger holds it), and the test that started it fails with Wine's account of the exception,
whether it waits on the program or runs it to its end."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corva_wine  # noqa: E402

# A breakpoint nobody handles: rundll32 calls kernel32's DebugBreak.
CRASHING = ("rundll32.exe", ["kernel32.dll,DebugBreak"])


class WineHarness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = corva_wine.WineEnv.shared()

    def test_a_crash_fails_the_wait(self):
        process = self.wine.start(*CRASHING)
        with self.assertRaises(corva_wine.LauncherCrashed) as crashed:
            process.wait(60)
        self.assertIn("Unhandled exception 0x80000003", str(crashed.exception))
        self.assertFalse(process.ended_from_outside)

    def test_a_crash_fails_a_run(self):
        with self.assertRaises(corva_wine.LauncherCrashed) as crashed:
            self.wine.run(*CRASHING)
        self.assertIn("Unhandled exception 0x80000003", str(crashed.exception))


if __name__ == "__main__":
    unittest.main()
