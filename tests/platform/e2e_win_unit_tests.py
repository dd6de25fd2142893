"""The unit tests of the Windows build, run under Wine in the zh_CN locale."""
import unittest

from corva_wine import BUILD_WIN64, WineEnv


class WindowsUnitTests(unittest.TestCase):
    def test_win_unit_tests_pass_under_wine(self):
        wine = WineEnv.shared()
        code, out, err = wine.run(BUILD_WIN64 / "tests" / "win_unit_tests.exe", ["--gtest_brief=1"], timeout=900)
        print(out[-6000:])
        self.assertEqual(code, 0, out[-6000:] + err[-2000:])


if __name__ == "__main__":
    unittest.main()
