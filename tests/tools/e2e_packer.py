"""The packer on the host: what it writes into a launcher, and what it refuses."""
import hashlib
import json
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from corva_wine import host_tool, tool_exe

PACKER = host_tool("corva_pack", "packer")


def run_packer(*args):
    return subprocess.run([str(PACKER), *map(str, args)], capture_output=True, text=True)


def offsets(data):
    return struct.unpack_from("<II", data, 84)


class PackerTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="corva-pack-"))
        self.exe = self.dir / "launcher.exe"
        shutil.copy(tool_exe("record_url"), self.exe)  # any linked PE image will do
        self.original = self.exe.read_bytes()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_appends_the_block_and_writes_its_offset_twice(self):
        out = self.dir / "packed.exe"
        result = run_packer("pack", self.exe, out, "--no-digest", "UpdateUrl=http://h/p.zip", "shortcutsName=企业浏览器")
        self.assertEqual(result.returncode, 0, result.stderr)
        data = out.read_bytes()
        first, second = offsets(data)
        self.assertEqual(first, len(self.original))
        self.assertEqual(second, first)
        self.assertEqual(data[:84], self.original[:84])
        self.assertEqual(data[92:first], self.original[92:])
        block = data[first:]
        self.assertEqual(block, '{"UpdateUrl":"http://h/p.zip","shortcutsName":"企业浏览器"}'.encode("gbk"))
        self.assertEqual(self.exe.read_bytes(), self.original)

    def test_repacking_replaces_the_block_instead_of_stacking_one(self):
        out = self.dir / "packed.exe"
        run_packer("pack", self.exe, out, "--no-digest", "UpdateUrl=http://first/a-much-longer-url-than-the-second.zip")
        self.assertEqual(run_packer("pack", out, out, "--no-digest", "UpdateUrl=https://second/p.zip").returncode, 0)
        data = out.read_bytes()
        self.assertEqual(offsets(data)[0], len(self.original))
        self.assertEqual(data[len(self.original):], b'{"UpdateUrl":"https://second/p.zip"}')
        shown = run_packer("show", out)
        self.assertEqual(json.loads(shown.stdout), {"UpdateUrl": "https://second/p.zip"})

    def test_settings_file_with_options_over_it_and_the_package_digest(self):
        settings = self.dir / "site.json"
        settings.write_text(json.dumps({"ErrorUrl": "", "UpdateUrl": "http://a/p.zip", "ServerUrl": "trevalion://s"}),
                            encoding="utf-8")
        package = self.dir / "p.zip"
        package.write_bytes(b"PK\x05\x06" + bytes(18))
        out = self.dir / "packed.exe"
        result = run_packer("pack", self.exe, out, "--settings", settings, "--package", package, "UpdateUrl=http://b/p.zip")
        self.assertEqual(result.returncode, 0, result.stderr)
        block = json.loads(run_packer("show", out).stdout)
        self.assertEqual(list(block), ["ErrorUrl", "UpdateUrl", "ServerUrl", "PackageSha256"])
        self.assertEqual(block["UpdateUrl"], "http://b/p.zip")
        self.assertEqual(block["PackageSha256"], hashlib.sha256(package.read_bytes()).hexdigest())

    def test_refuses_bad_input_and_leaves_every_file_untouched(self):
        not_pe = self.dir / "page.html"
        not_pe.write_bytes(b"<html>not a program</html>" * 10)
        settings = self.dir / "bad.json"
        cases = [
            ("not a PE image", [not_pe, self.dir / "out.exe", "ErrorUrl=x"], "not a Windows executable"),
            ("settings not an object", [self.exe, self.dir / "out.exe", "--settings", settings], "JSON object",
             '["UpdateUrl"]'),
            ("a setting that is not a string", [self.exe, self.dir / "out.exe", "--settings", settings], "must be a string",
             '{"ServerUrl": 9068}'),
            ("malformed settings", [self.exe, self.dir / "out.exe", "--settings", settings], "not valid JSON",
             '{"UpdateUrl": '),
            ("a text code page 936 cannot hold", [self.exe, self.dir / "out.exe", "ServerUrl=ก"], "code page 936"),
            ("missing input", [self.dir / "none.exe", self.dir / "out.exe", "ErrorUrl=x"], "cannot open"),
            ("an UpdateUrl without a digest", [self.exe, self.dir / "out.exe", "UpdateUrl=http://h/p.zip"],
             "without PackageSha256"),
            ("an UpdateUrl of another scheme", [self.exe, self.dir / "out.exe", "UpdateUrl=ftp://h/p.zip"],
             "http:// or https://"),
            ("an UpdateUrl that is no URL", [self.exe, self.dir / "out.exe", "UpdateUrl=updates/p.zip"],
             "http:// or https://"),
        ]
        for name, args, message, *settings_text in cases:
            with self.subTest(name):
                if settings_text:
                    settings.write_text(settings_text[0], encoding="utf-8")
                result = run_packer("pack", *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.dir / "out.exe").exists())
                self.assertEqual(self.exe.read_bytes(), self.original)

    def test_show_reports_an_unpacked_launcher(self):
        result = run_packer("show", self.exe)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no configuration block", result.stderr)


if __name__ == "__main__":
    unittest.main()
