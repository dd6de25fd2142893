"""The packer as admins meet it: on the host, and as corva_pack.exe under Wine in a zh_CN
prefix. One table of command lines names what each says and whether it packs; both packers
run it, and the Windows packer must answer as the host packer does and write the same
bytes. Signing after packing (osslsigncode, a certificate made for the run) keeps the
block readable, and packing a signed launcher drops its signature and says so."""
import collections
import hashlib
import json
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import code_signing
from corva_wine import BUILD_WIN64, WineEnv, host_tool, tool_exe
from packages import make_package, with_bad_crc, zip_bytes

PACKER = host_tool("corva_pack", "packer")
WINDOWS_PACKER = BUILD_WIN64 / "tools" / "packer" / "corva_pack.exe"
# The packer knows the launcher by its version resource; the 64-bit build's, whose PE32+
# headers security_directory reads.
LAUNCHER = BUILD_WIN64 / "src" / "CorvaTrevalionLauncher.exe"

UPDATE_URL = "http://updates.example.com/Trevalion_1.2.3.4.zip"
SITE = {"UpdateUrl": UPDATE_URL, "ServerUrl": "trevalion://http://srv/9068", "shortcutsName": "企业浏览器"}
CLIENT = b"MZ the client program"
# Public keys corva_pack keygen printed once; ab...ab is no point of the curve.
KEY = ("5d1c49bad2a5ac3c117f574a2baced8388c6636850de667e274072bc98bf419d4e190563d9ce9675f1d38a02e45c291ee9dfeb11f8fa52d26"
       "04679b00f018116")
OTHER_KEY = ("32a72d35a5f3d82ec89b0deaaf2e7ff00ee7ae02e46c05d48035d341b04dd48f8faab2f555e0a6d402f4fba7e796e3e3e5f059fe67ccf6"
             "ff2ce9b6a802a3d710")
NO_POINT = "ab" * 64


def run_packer(*args, cwd=None):
    return subprocess.run([str(PACKER), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def offsets(data):
    return struct.unpack_from("<II", data, 84)


def security_directory(data):
    """The PE security directory entry (file offset, size) of a PE32+ file."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<II", data, pe + 24 + 112 + 4 * 8)


def make_fixtures(folder, certificate):
    """Every input the table names, in folder, which its command lines name relatively."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(LAUNCHER, folder / "launcher.exe")
    shutil.copy(tool_exe("record_url"), folder / "other.exe")  # a program, not the launcher
    package = make_package(CLIENT, readme="1.2.3.4")
    files = {
        "package.zip": package,
        "客户端包.zip": package,
        "two.zip": zip_bytes([("a/One.exe", CLIENT), ("b/Two.exe", CLIENT)]),
        "none.zip": zip_bytes([("readme.txt", "no program here")]),
        "bad-crc.zip": with_bad_crc(zip_bytes([("Client.exe", CLIENT)])),
        "empty.zip": b"",
        "zero.zip": zip_bytes([("Client.exe", b"")]),
        "cut.zip": package[:len(package) // 2],
        "page.html": b"<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n",
        "notes.txt": "Trevalion package: ask the help desk\n".encode(),
        "page.exe": b"<html>not a program</html>" * 10,
        "site.json": json.dumps(SITE, ensure_ascii=False).encode("utf-8"),
        "site-bom.json": b"\xef\xbb\xbf" + json.dumps(SITE, ensure_ascii=False).encode("utf-8"),
        "site-gbk.json": json.dumps(SITE, ensure_ascii=False).encode("gbk"),
        "站点.json": json.dumps(SITE, ensure_ascii=False).encode("gbk"),
        "misspelt.json": json.dumps({"UpdateUrl": UPDATE_URL, "shortcutName": "浏览器"}, ensure_ascii=False).encode(),
        "long-url.json": json.dumps({"UpdateUrl": "http://h/" + "a" * 99991}).encode(),
        "bell.json": json.dumps({"ErrorUrl": "http://errors.example.com/\u0007"}).encode(),
        "number.json": b'{"ServerUrl": 9068}',
        "array.json": b'["UpdateUrl"]',
        "cut.json": b'{"UpdateUrl": ',
        "neither.json": b'{"ErrorUrl": "\xff\xff"}',
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    subprocess.run([str(PACKER), "pack", "launcher.exe", "packed.exe", "--settings", "site.json", "--package",
                    "package.zip"], cwd=folder, check=True, capture_output=True)
    code_signing.sign(folder / "packed.exe", folder / "packed-signed.exe", certificate)
    code_signing.sign(folder / "launcher.exe", folder / "signed.exe", certificate)
    (folder / "out").mkdir()


Row = collections.namedtuple("Row", "name args code says")
SIGNATURE_DROPPED = 'corva_pack: removed the signature of "signed.exe", which packing breaks: sign "out/a.exe" now'
PACKS = [
    Row("KEY=VALUE in Chinese", ["pack", "launcher.exe", "out/a.exe", "--package", "package.zip", *[
        f"{key}={value}" for key, value in SITE.items()]], 0, "packed launcher.exe -> out/a.exe"),
    Row("UTF-8 settings file", ["pack", "launcher.exe", "out/a.exe", "--settings", "site.json", "--package",
                                "package.zip"], 0, "packed launcher.exe -> out/a.exe"),
    Row("UTF-8 settings file with a byte order mark", ["pack", "launcher.exe", "out/a.exe", "--settings",
                                                       "site-bom.json", "--package", "package.zip"], 0, "packed"),
    Row("GBK settings file", ["pack", "launcher.exe", "out/a.exe", "--settings", "site-gbk.json", "--package",
                              "package.zip"], 0, "packed"),
    Row("Chinese file names", ["pack", "launcher.exe", "out/站点.exe", "--settings", "站点.json", "--package",
                               "客户端包.zip"], 0, "packed launcher.exe -> out/站点.exe"),
    Row("--opt=value", ["pack", "launcher.exe", "out/a.exe", "--settings=site.json", "--package=package.zip"], 0,
        "packed"),
    Row("a signed launcher loses its signature", ["pack", "signed.exe", "out/a.exe", "--settings", "site.json",
                                                  "--package", "package.zip"], 0, SIGNATURE_DROPPED),
    Row("show reads a launcher signed after packing", ["show", "packed-signed.exe"], 0, '"shortcutsName":"企业浏览器"'),
    Row("a release file's URL with the site's public key", ["pack", "launcher.exe", "out/a.exe",
                                                             f"UpdateUrl={UPDATE_URL}", "PackagePublicKey=" + KEY],
        0, "packed"),
    Row("two public keys, the second kept offline", ["pack", "launcher.exe", "out/a.exe", f"UpdateUrl={UPDATE_URL}",
                                                     f"PackagePublicKey={KEY},{OTHER_KEY.upper()}"], 0, "packed"),
    Row("per-user install scope", ["pack", "launcher.exe", "out/a.exe", "--no-digest", "InstallScope=user"], 0,
        "packed"),
    Row("drive install scope", ["pack", "launcher.exe", "out/a.exe", "--no-digest", "InstallScope=drive"], 0,
        "packed"),
    Row("a packed launcher packed again in place", ["pack", "packed.exe", "packed.exe", "--no-digest",
                                                    "ErrorUrl=http://errors.example.com/"], 0, "packed"),
    Row("an ErrorUrl of another scheme, said to be meant", [*["pack", "launcher.exe", "out/a.exe"],
                                                            "--unusual-error-url", "ErrorUrl=file:///C:/help.html"], 0,
        'ErrorUrl "file:///C:/help.html" is packed as given (--unusual-error-url)'),
    Row("a ServerUrl the client gets otherwise, said to be meant", ["pack", "launcher.exe", "out/a.exe",
                                                                    "--unusual-server-url", "ServerUrl=htp://srv/9068"],
        0, 'ServerUrl "htp://srv/9068" is packed as given (--unusual-server-url): the client gets '
           '"http://htp://srv/9068"'),
    Row("--version", ["--version"], 0, "corva_pack 1."),
    Row("pack --help", ["pack", "--help"], 0, "usage:"),
    Row("--help describes every setting", ["--help"], 0, "\n  PackagePublicKey  the public key corva_pack keygen"),
]
A_PACK = ["pack", "launcher.exe", "out/a.exe", "--no-digest"]
REFUSALS = [
    Row("misspelt key", [*A_PACK, f"UpdateURL={UPDATE_URL}"], 1,
        'unknown setting "UpdateURL": did you mean "UpdateUrl"? (setting names are case-sensitive)'),
    Row("misspelt key in a settings file", [*A_PACK, "--settings", "misspelt.json"], 1,
        'unknown setting "shortcutName": did you mean "shortcutsName"?'),
    Row("a key nothing resembles", [*A_PACK, "Colour=red"], 1, 'unknown setting "Colour": the settings are UpdateUrl,'),
    Row("package that is a text file", [*A_PACK[:3], "--package", "notes.txt", f"UpdateUrl={UPDATE_URL}"], 1,
        '--package "notes.txt" is not a ZIP archive'),
    Row("package that is a saved 404 page", [*A_PACK[:3], "--package", "page.html"], 1,
        '--package "page.html" is not a ZIP archive'),
    Row("empty package", [*A_PACK[:3], "--package", "empty.zip"], 1, '--package "empty.zip" is empty'),
    Row("package without a program", [*A_PACK[:3], "--package", "none.zip"], 1,
        '--package "none.zip" holds no program'),
    Row("package with two programs", [*A_PACK[:3], "--package", "two.zip"], 1,
        '--package "two.zip" holds more than one program ("a/One.exe", "b/Two.exe")'),
    Row("package whose program fails its CRC", [*A_PACK[:3], "--package", "bad-crc.zip"], 1,
        'its program "Client.exe" fails its CRC check'),
    Row("digest that is no digest", [*A_PACK, "PackageSha256=abc123"], 1, "PackageSha256 must be 64 hex digits"),
    Row("public key that is no key", [*A_PACK, "PackagePublicKey=abc123"], 1,
        "PackagePublicKey must be the 128 hex digits corva_pack keygen prints"),
    Row("public key that is no point of the curve", [*A_PACK, "PackagePublicKey=" + NO_POINT], 1,
        'PackagePublicKey "abababababababab..." is no point of the P-256 curve'),
    Row("second public key that is no point of the curve", [*A_PACK, f"PackagePublicKey={KEY},{NO_POINT}"], 1,
        "is no point of the P-256 curve"),
    Row("three public keys", [*A_PACK, f"PackagePublicKey={KEY},{OTHER_KEY},{KEY}"], 1,
        "or two such keys separated by a comma"),
    Row("two public keys with a space", [*A_PACK, f"PackagePublicKey={KEY}, {OTHER_KEY}"], 1,
        "or two such keys separated by a comma"),
    Row("public key beside a package digest", [*A_PACK[:3], "--package", "package.zip", "PackagePublicKey=" + KEY],
        1, "PackagePublicKey names signed releases, which name their own package and digests"),
    Row("program digest that is no digest", [*A_PACK, "ProgramSha256=abc123"], 1, "ProgramSha256 must be 64 hex digits"),
    Row("digest of another package", [*A_PACK[:3], "--package", "package.zip", "PackageSha256=" + "0" * 64], 1,
        'PackageSha256 is not the SHA-256 of --package "package.zip"'),
    Row("https server address", [*A_PACK, "ServerUrl=https://srv/9068"], 1,
        'ServerUrl cannot use https: the launcher hands the client "http://" and the host, so "https://srv/9068" '
        'would reach it as "http://https://srv/9068"'),
    Row("https inside the client scheme", [*A_PACK, "ServerUrl=trevalion://https://srv"], 1, "ServerUrl cannot use https"),
    Row("300-character shortcut name", [*A_PACK, "shortcutsName=" + "浏" * 300], 1,
        "shortcutsName is 300 characters long; a shortcut name may have at most 200"),
    Row("shortcut name with / : ?", [*A_PACK, "shortcutsName=A/B:C?"], 1,
        'shortcutsName holds "/", which Windows does not allow in a file name'),
    Row("install scope that names neither", [*A_PACK, "InstallScope=machine"], 1,
        'InstallScope must be "drive" (the client on a drive, for every user) or "user" (in each user\'s profile), '
        'not "machine"'),
    Row("install scope in capitals", [*A_PACK, "InstallScope=User"], 1, 'InstallScope must be "drive"'),
    Row("100,000-character URL", [*A_PACK, "--settings", "long-url.json"], 1,
        "UpdateUrl is 100000 characters long; the launcher takes URLs of at most 2048"),
    Row("space in the URL's host", [*A_PACK, "UpdateUrl=http://up dates.example.com/p.zip"], 1,
        "UpdateUrl holds a space (character 10)"),
    Row("control character in a URL", [*A_PACK, "--settings", "bell.json"], 1,
        "ErrorUrl holds a control character (character 27)"),
    Row("text code page 936 cannot hold", [*A_PACK, "ServerUrl=srv/ก"], 1,
        'setting "ServerUrl" holds a character that code page 936 cannot represent'),
    Row("UpdateUrl of another scheme", [*A_PACK, "UpdateUrl=ftp://h/p.zip"], 1, "http:// or https://"),
    Row("UpdateUrl without a digest", [*A_PACK[:3], f"UpdateUrl={UPDATE_URL}"], 1, "without PackageSha256"),
    Row("launcher that is no program", ["pack", "page.exe", "out/a.exe", "ErrorUrl=http://e/"], 1,
        "not a Windows executable"),
    Row("malformed settings file", [*A_PACK, "--settings", "cut.json"], 1, '"cut.json" is not valid JSON'),
    Row("settings file that is no object", [*A_PACK, "--settings", "array.json"], 1, "must hold a JSON object"),
    Row("setting that is not a string", [*A_PACK, "--settings", "number.json"], 1,
        'setting "ServerUrl" must be a string'),
    Row("settings file neither UTF-8 nor GBK", [*A_PACK, "--settings", "neither.json"], 1,
        '"neither.json" is neither UTF-8 nor GBK text'),
    Row("missing launcher", ["pack", "none.exe", "out/a.exe", "ErrorUrl=http://e/"], 1,
        'cannot open "none.exe": No such file or directory'),
    Row("missing output folder", ["pack", "launcher.exe", "out/missing/a.exe", "ErrorUrl=http://e/"], 1,
        'cannot write "out/missing/a.exe": No such file or directory'),
    Row("--package without its file", [*A_PACK[:3], "--package"], 2, "--package needs a value: --package <file.zip>"),
    Row("--settings without its file", [*A_PACK[:3], "--settings"], 2, "--settings needs a value"),
    Row("unknown option", [*A_PACK, "--frob"], 2, 'unknown option "--frob"'),
    Row("argument that is no setting", [*A_PACK, "hello"], 2, 'unknown argument "hello": settings are given as KEY=VALUE'),
    Row("unknown command", ["unpack", "a.exe"], 2, 'unknown command "unpack"'),
    Row("show of a launcher not packed", ["show", "launcher.exe"], 1, '"launcher.exe" has no configuration block'),
    Row("a forgotten output path", ["pack", "launcher.exe", "--package", "package.zip", "shortcutsName=华东",
                                    "ServerUrl=srv:9068"], 2,
        '"shortcutsName=华东" is a setting, not the file to write: corva_pack pack <launcher.exe> <packed.exe>'),
    Row("a forgotten output path, the setting misspelt", ["pack", "launcher.exe", "UpdateURL=http://h/p.zip"], 2,
        "is a setting, not the file to write"),
    Row("the launcher as built written over", ["pack", "launcher.exe", "launcher.exe", "--no-digest",
                                               "ErrorUrl=http://e/"], 1,
        'the file to write "launcher.exe" is the launcher as built, which serves every site'),
    Row("a backslash in the output path on Linux", ["pack", "launcher.exe", "out\\a.exe", "ErrorUrl=http://e/"], 1,
        'the file to write "out\\a.exe" holds a backslash, which Linux keeps in the file\'s name: separate its folders '
        'with /, as in "out/a.exe"'),
    Row("an ErrorUrl that is a program", [*A_PACK, "ErrorUrl=calc.exe"], 1,
        'ErrorUrl "calc.exe" is no absolute URL (it has no scheme://): the launcher hands it to the shell, which would '
        'run it as a program or a file'),
    Row("an ErrorUrl that is a program, said to be meant", [*A_PACK, "--unusual-error-url", "ErrorUrl=calc.exe"], 1,
        "which would run it as a program or a file"),
    Row("an ErrorUrl that is a bare host", [*A_PACK, "ErrorUrl=help.example.com"], 1,
        'ErrorUrl "help.example.com" is no absolute URL'),
    Row("an ErrorUrl with a scheme typo", [*A_PACK, "ErrorUrl=htp://help.example.com"], 1,
        'ErrorUrl "htp://help.example.com" has the scheme "htp", not http or https: the launcher hands it to the '
        'shell, which opens it with whatever program its scheme names; give the http:// or https:// address of a web '
        'page (or --unusual-error-url to pack it as given)'),
    Row("an ErrorUrl of javascript", [*A_PACK, "ErrorUrl=javascript:alert(1)"], 1, "--unusual-error-url"),
    Row("an ErrorUrl of a local file", [*A_PACK, "ErrorUrl=file:///C:/x.html"], 1, 'has the scheme "file"'),
    Row("an ErrorUrl without a host", [*A_PACK, "ErrorUrl=http:///x.html"], 1, 'ErrorUrl "http:///x.html" names no host'),
    Row("a ServerUrl with a scheme typo", [*A_PACK, "ServerUrl=htp://srv/9068"], 1,
        'ServerUrl names the scheme "htp", which is neither http nor "trevalion" (a slip of the keyboard?), so '
        '"htp://srv/9068" would reach it as "http://htp://srv/9068"'),
    Row("a ServerUrl whose prefix is in capitals", [*A_PACK, "ServerUrl=Trevalion://srv:9068"], 1,
        'the launcher recognises "trevalion://" in lower case only, so "Trevalion://srv:9068" would reach it as '
        '"http://Trevalion://srv:9068"'),
    Row("a ServerUrl whose prefix is in capitals before http", [*A_PACK, "ServerUrl=TREVALION://http://srv"], 1,
        "in lower case only"),
    Row("a ServerUrl with a port that is none", [*A_PACK, "ServerUrl=srv:99999/9068"], 1,
        'has the port "99999", which is none (a port is 1 to 65535)'),
    Row("an UpdateUrl with a port that is none", [*A_PACK, "UpdateUrl=http://h:99999/p.zip"], 1,
        'UpdateUrl "http://h:99999/p.zip" has the port "99999", which is none (a port is 1 to 65535): it must be an '
        'http:// or https:// URL'),
    Row("the same public key twice", [*A_PACK, f"UpdateUrl={UPDATE_URL}", f"PackagePublicKey={KEY},{KEY.upper()}"],
        1, "PackagePublicKey names the same key twice"),
    Row("a launcher that is another program", ["pack", "other.exe", "out/a.exe", "ErrorUrl=http://e/"], 1,
        '"other.exe" is another program, not the launcher (its version resource does not name it '
        'CorvaTrevalionLauncher)'),
    Row("a package whose program has no bytes", [*A_PACK[:3], "--package", "zero.zip", f"UpdateUrl={UPDATE_URL}"], 1,
        '--package "zero.zip": the package\'s program has no bytes ("Client.exe")'),
    Row("a cut package", [*A_PACK[:3], "--package", "cut.zip", f"UpdateUrl={UPDATE_URL}"], 1,
        '--package "cut.zip" is a cut ZIP archive'),
    Row("a pinned program without UpdateUrl", [*A_PACK, "ProgramSha256=" + "0" * 64], 1,
        "ProgramSha256 without UpdateUrl: a launcher without UpdateUrl opens the error page and never reads it"),
    Row("a public key without UpdateUrl", [*A_PACK, "PackagePublicKey=" + KEY], 1, "PackagePublicKey without UpdateUrl"),
    Row("a package without UpdateUrl", [*A_PACK[:3], "--package", "package.zip"], 1, "--package without UpdateUrl"),
    Row("show of a file that is neither", ["show", "notes.txt"], 1,
        '"notes.txt" is not a Windows executable (no MZ header)'),
    Row("show of another program", ["show", "other.exe"], 1, '"other.exe" is another program, not the launcher'),
]
TABLE = PACKS + REFUSALS
# Wine's CNG imports any 64 bytes as a P-256 public key (Windows validates the point unless
# told not to), so under Wine the Windows packer cannot tell these keys from keys.
# Windows separates folders with a backslash too.
NOT_UNDER_WINE = {"public key that is no point of the curve", "second public key that is no point of the curve",
                  "a backslash in the output path on Linux"}

Result = collections.namedtuple("Result", "code stdout stderr outputs folder")


class PackerTable:
    """Runs a row in the fixtures' folder and checks what every row must show."""

    def run_row(self, run, row):
        out = self.dir / "out"
        shutil.rmtree(out)
        out.mkdir()
        before = self.folder_files()
        code, stdout, stderr = run(row.args)
        stdout, stderr = stdout.replace("\r\n", "\n"), stderr.replace("\r\n", "\n")
        outputs = {p.name: p.read_bytes() for p in sorted(out.iterdir())}
        # Only rows that pack in place change a fixture; none adds one.
        changed = {name for name, data in self.folder_files().items() if before.get(name) != data}
        if "packed.exe" in changed and row.args[1:3] == ["packed.exe", "packed.exe"]:
            changed.discard("packed.exe")
            (self.dir / "packed.exe").write_bytes(before["packed.exe"])
        return Result(code, stdout, stderr, outputs, sorted(changed))

    def folder_files(self):
        return {p.name: p.read_bytes() for p in self.dir.iterdir() if p.is_file()}

    def assert_row(self, row, result):
        self.assertEqual(result.code, row.code, result.stderr)
        self.assertNotIn(".packing", result.stderr)
        self.assertEqual(result.folder, [], "no fixture written or changed")
        if row.code == 0:
            self.assertIn(row.says, result.stdout + result.stderr)
            writes_out = row.args[0] == "pack" and "--help" not in row.args and row.args[2].startswith("out/")
            self.assertEqual(len(result.outputs), 1 if writes_out else 0)
            return
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1, "one line: " + result.stderr)
        self.assertTrue(result.stderr.startswith("corva_pack: "), result.stderr)
        self.assertIn(row.says, result.stderr)
        self.assertEqual(result.outputs, {}, "a refusal writes nothing")


class HostPacker(PackerTable, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="corva-pack-"))
        cls.certificate = code_signing.make_certificate(cls.root / "certificate")
        cls.dir = cls.root / "site"
        make_fixtures(cls.dir, cls.certificate)
        cls.original = (cls.dir / "launcher.exe").read_bytes()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def run_host(self, args):
        result = run_packer(*args, cwd=self.dir)
        return result.returncode, result.stdout, result.stderr

    def test_table(self):
        for row in TABLE:
            with self.subTest(row.name):
                self.assert_row(row, self.run_row(self.run_host, row))
                self.assertEqual((self.dir / "launcher.exe").read_bytes(), self.original)

    def test_settings_files_in_every_encoding_pack_the_same_bytes(self):
        outputs = [self.run_row(self.run_host, row).outputs["a.exe"] for row in PACKS[:4]]
        self.assertEqual(outputs, [outputs[0]] * 4)
        block = outputs[0][offsets(outputs[0])[0]:]
        digest = hashlib.sha256((self.dir / "package.zip").read_bytes()).hexdigest()
        program = hashlib.sha256(CLIENT).hexdigest()
        self.assertEqual(block, json.dumps({**SITE, "PackageSha256": digest, "ProgramSha256": program},
                                           ensure_ascii=False, separators=(",", ":")).encode("gbk"))

    def test_appends_the_block_and_writes_its_offset_twice(self):
        out = self.root / "packed.exe"
        result = run_packer("pack", self.dir / "launcher.exe", out, "--no-digest", "UpdateUrl=http://h/p.zip",
                            "shortcutsName=企业浏览器")
        self.assertEqual(result.returncode, 0, result.stderr)
        data = out.read_bytes()
        first, second = offsets(data)
        self.assertEqual(first, len(self.original))
        self.assertEqual(second, first)
        self.assertEqual(data[:84], self.original[:84])
        self.assertEqual(data[92:first], self.original[92:])
        self.assertEqual(data[first:], '{"UpdateUrl":"http://h/p.zip","shortcutsName":"企业浏览器"}'.encode("gbk"))

    def test_repacking_replaces_the_block_instead_of_stacking_one(self):
        out = self.root / "repacked.exe"
        run_packer("pack", self.dir / "launcher.exe", out, "--no-digest",
                   "UpdateUrl=http://first/a-much-longer-url-than-the-second.zip")
        self.assertEqual(run_packer("pack", out, out, "--no-digest", "UpdateUrl=https://second/p.zip").returncode, 0)
        data = out.read_bytes()
        self.assertEqual(offsets(data)[0], len(self.original))
        self.assertEqual(data[len(self.original):], b'{"UpdateUrl":"https://second/p.zip"}')
        self.assertEqual(json.loads(run_packer("show", out).stdout), {"UpdateUrl": "https://second/p.zip"})

    def test_arguments_override_the_settings_file(self):
        out = self.root / "override.exe"
        result = run_packer("pack", self.dir / "launcher.exe", out, "UpdateUrl=http://b/p.zip", "--settings",
                            self.dir / "site.json", "--package", self.dir / "package.zip")
        self.assertEqual(result.returncode, 0, result.stderr)
        block = json.loads(run_packer("show", out).stdout)
        self.assertEqual(list(block), ["UpdateUrl", "ServerUrl", "shortcutsName", "PackageSha256", "ProgramSha256"])
        self.assertEqual(block["UpdateUrl"], "http://b/p.zip")

    def test_signing_after_packing_and_packing_a_signed_launcher(self):
        packed, signed = self.dir / "packed.exe", self.dir / "packed-signed.exe"
        passed, said = code_signing.verify(signed, self.certificate)
        self.assertTrue(passed, said)
        self.assertEqual(json.loads(run_packer("show", signed).stdout), json.loads(run_packer("show", packed).stdout))
        # Packing the signed launcher again: the signature goes, and the packer says so.
        repacked = self.root / "repacked-signed.exe"
        result = run_packer("pack", signed, repacked, "--no-digest", "ErrorUrl=http://errors.example.com/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("removed the signature of", result.stderr)
        data = repacked.read_bytes()
        self.assertEqual(security_directory(data), (0, 0))
        self.assertEqual(data[offsets(data)[0]:], b'{"ErrorUrl":"http://errors.example.com/"}')
        passed, said = code_signing.verify(repacked, self.certificate)
        self.assertFalse(passed)
        self.assertIn("No signature found", said)
        # And signed once more, it verifies and still reads its settings.
        resigned = code_signing.sign(repacked, self.root / "resigned.exe", self.certificate)
        passed, said = code_signing.verify(resigned, self.certificate)
        self.assertTrue(passed, said)
        self.assertEqual(json.loads(run_packer("show", resigned).stdout), {"ErrorUrl": "http://errors.example.com/"})


    def test_keygen_and_a_release_that_openssl_verifies(self):
        keys = self.root / "keys"
        keys.mkdir()
        result = run_packer("keygen", keys / "site.key")
        self.assertEqual(result.returncode, 0, result.stderr)
        public_key = result.stdout.strip()
        self.assertRegex(public_key, "^[0-9a-f]{128}$")
        self.assertEqual((keys / "site.key").stat().st_mode & 0o777, 0o600)
        again = run_packer("keygen", keys / "site.key")
        self.assertEqual((again.returncode, again.stderr.count("\n")), (1, 1))
        self.assertIn("never overwrites a key", again.stderr)

        release = self.root / "release"
        before = int(time.time())
        result = run_packer("release", "--key", keys / "site.key", self.dir / "package.zip", release)
        self.assertEqual(result.returncode, 0, result.stderr)
        package = (self.dir / "package.zip").read_bytes()
        text = release.read_text()
        signed, signature = text[:text.rindex("signature ")], text[text.rindex("signature ") + 10:].strip()
        serial = int(signed.split("serial ")[1].split("\n")[0])
        self.assertTrue(before <= serial <= time.time(), "the serial is the time in seconds since 1970 (UTC)")
        fields = (f"package package.zip\nsize {len(package)}\nsha256 {hashlib.sha256(package).hexdigest()}\n"
                  f"program-sha256 {hashlib.sha256(CLIENT).hexdigest()}\nserial {serial}\nrollout 100\n")
        self.assertEqual(signed, "CorvaRelease 2\n" + fields)
        shown = run_packer("show", release)
        self.assertEqual((shown.returncode, shown.stdout), (0, fields))
        self.assertTrue(openssl_verifies(public_key, signed.encode(), signature, self.root), "OpenSSL refuses it")
        self.assertFalse(openssl_verifies(public_key, signed.replace("size", "size 1").encode(), signature, self.root))

    def test_release_with_serial_rollout_and_retired_keys(self):
        key = self.root / "fields.key"
        public_key = run_packer("keygen", key).stdout.strip()
        release = self.root / "fields-release"
        result = run_packer("release", "--key", key, "--serial", "7", "--rollout=10", "--retire", OTHER_KEY.upper(),
                            "--retire", KEY, self.dir / "package.zip", release)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("serial 7, rollout 10%", result.stdout)
        text = release.read_text()
        self.assertIn(f"\nserial 7\nrollout 10\nretire {OTHER_KEY}\nretire {KEY}\nsignature ", text)
        signed, signature = text[:text.rindex("signature ")], text[text.rindex("signature ") + 10:].strip()
        self.assertTrue(openssl_verifies(public_key, signed.encode(), signature, self.root), "OpenSSL refuses it")
        shown = run_packer("show", release).stdout
        self.assertIn(f"serial 7\nrollout 10\nretire {OTHER_KEY}\nretire {KEY}\n", shown)

        # The file it replaces holds serial 7: only a greater one is written over it.
        for serial, code in [("7", 1), ("6", 1), ("8", 0)]:
            with self.subTest(serial=serial):
                again = run_packer("release", "--key", key, "--serial", serial, self.dir / "package.zip", release)
                self.assertEqual(again.returncode, code, again.stderr)
                if code:
                    self.assertEqual(again.stderr.count("\n"), 1)
                    self.assertIn(f"serial {serial} is not above 7", again.stderr)
        self.assertIn("\nserial 8\n", release.read_text())

    def test_a_release_that_expires(self):
        key = self.root / "expiry.key"
        public_key = run_packer("keygen", key).stdout.strip()
        release = self.root / "expiring-release"
        before = int(time.time())
        result = run_packer("release", "--key", key, "--serial", "9", "--expires-in", "30", "--retire", OTHER_KEY,
                            self.dir / "package.zip", release)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = release.read_text()
        signed, signature = text[:text.rindex("signature ")], text[text.rindex("signature ") + 10:].strip()
        self.assertTrue(signed.startswith("CorvaRelease 3\n"), signed)
        expires = int(signed.split("\nexpires ")[1].split("\n")[0])
        self.assertTrue(before + 30 * 86400 <= expires <= time.time() + 30 * 86400)
        self.assertIn(f"\nserial 9\nrollout 100\nexpires {expires}\nretire {OTHER_KEY}\n", signed)
        self.assertTrue(openssl_verifies(public_key, signed.encode(), signature, self.root), "OpenSSL refuses it")
        self.assertIn(f"rollout 100\nexpires {expires}\n", run_packer("show", release).stdout)

    def test_release_refuses_what_the_launcher_could_not_use(self):
        key = self.root / "refusals.key"
        public_key = run_packer("keygen", key).stdout.strip()
        other_curve = self.root / "secp256k1.key"
        subprocess.run(["openssl", "ecparam", "-name", "secp256k1", "-genkey", "-noout", "-out", other_curve],
                       check=True, capture_output=True)
        for name, data in [("Trevalion 9.9.zip", "package.zip"), ("Trevalion#9.9.zip", "package.zip"),
                           ("Trevalion%209.9.zip", "package.zip"), ("客户端.zip", "package.zip")]:
            shutil.copy(self.dir / data, self.root / name)
        (self.root / "zero.zip").write_bytes(zip_bytes([("Client.exe", b"")]))
        (self.root / "not-a-release").write_text("keep me\n")
        package, out = self.dir / "package.zip", self.root / "refused"
        rows = [
            # what, the key, the arguments after it, what the one line says
            ("a text file", key, [self.dir / "notes.txt", out], "is not a ZIP archive"),
            ("no program", key, [self.dir / "none.zip", out], "holds no program"),
            ("two programs", key, [self.dir / "two.zip", out], "holds more than one program"),
            ("a space in the package's name", key, [self.root / "Trevalion 9.9.zip", out], 'holds " "'),
            ("a # in the package's name", key, [self.root / "Trevalion#9.9.zip", out], 'holds "#"'),
            ("a % in the package's name", key, [self.root / "Trevalion%209.9.zip", out], 'holds "%"'),
            ("a Chinese package name", key, [self.root / "客户端.zip", out], "holds a character outside ASCII"),
            ("a program of no bytes", key, [self.root / "zero.zip", out], "the package's program has no bytes"),
            ("a key on another curve", other_curve, [package, out], 'holds a key on the curve "secp256k1", not P-256'),
            ("a rollout above 100", key, ["--rollout", "101", package, out],
             "--rollout must be a percentage from 0 to 100"),
            ("a negative rollout", key, ["--rollout=-1", package, out], "--rollout must be a percentage"),
            ("a serial that is no number", key, ["--serial", "tomorrow", package, out],
             "--serial must be a decimal number"),
            ("an expiry of no days", key, ["--expires-in", "0", package, out], "--expires-in must be a number of days"),
            ("an expiry that is no number", key, ["--expires-in=soon", package, out], "--expires-in must be a number"),
            ("retiring a key that is no point", key, ["--retire", NO_POINT, package, out],
             "--retire must be a public key"),
            ("retiring its own key", key, ["--retire", public_key, package, out], "--retire names the key that signs"),
            ("writing over a file that is no release", key, [package, self.root / "not-a-release"],
             "exists and is no release file"),
        ]
        for what, signing_key, args, says in rows:
            with self.subTest(what):
                result = run_packer("release", "--key", signing_key, *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr.count("\n")), (1, "", 1),
                                 result.stderr)
                self.assertTrue(result.stderr.startswith("corva_pack: "), result.stderr)
                self.assertIn(says, result.stderr)
                self.assertFalse(out.exists())
        self.assertEqual((self.root / "not-a-release").read_text(), "keep me\n")

    def test_release_never_writes_through_a_link_planted_at_its_temporary_name(self):
        key = self.root / "link.key"
        run_packer("keygen", key)
        folder = self.root / "planted"
        folder.mkdir()
        victim = self.root / "victim"
        victim.write_text("the admin's file\n")
        (folder / "release.packing").symlink_to(victim)
        (folder / "release.1.packing").symlink_to(self.root / "missing")
        result = run_packer("release", "--key", key, self.dir / "package.zip", folder / "release")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(victim.read_text(), "the admin's file\n")
        self.assertFalse((self.root / "missing").exists())
        self.assertTrue((folder / "release").read_text().startswith("CorvaRelease 2\n"))
        self.assertTrue((folder / "release.packing").is_symlink())


# The format-2 vector of the launcher's own release tests (tests/download/release_test.cpp):
# signed with key B, retiring key A; a launcher packed with both takes it.
VECTOR_KEYS = ("082ebaf23d9769dffaa41f59ea047517d8bb0ea36fb2bf1f77c90687a5e6663a62ce02b6d0898371be54cc459fd9a449b28d713e"
               "5a0b1684900f7b4b87b557d6,a6b11da383686c7354f0eedfbfafd7f29934d49bb07c6634885a6cb90d45623e8a7f2e571dd686b3"
               "e6f3fab3bf67c3aafbbbce6752f1f6ecfea8574b38a07d09")
VECTOR = ("CorvaRelease 2\npackage client-2.0.zip\nsize 3\n"
          "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
          "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\nserial 6\nrollout 100\n"
          "retire 082ebaf23d9769dffaa41f59ea047517d8bb0ea36fb2bf1f77c90687a5e6663a62ce02b6d0898371be54cc459fd9a449b28d713e"
          "5a0b1684900f7b4b87b557d6\nsignature b4e63d8f5827d1d669bdbeef82b0a49537971095fd8892c32abe37c86dedee838d3cdcb2df8"
          "795d008ad3c399acea33afbdf541985b8435e3596262ddb96b7c2\n")
SITE_RELEASE_URL = "http://updates.example.com/site/release"
LAST_SERIAL = 2 ** 64 - 1

# One row: the files of its folder (name: fixture), the command line ({FIRST} and the like
# stand for the public keys and serials made for the run), the exit code, what it says
# (stdout on success, the one line on stderr otherwise), and what files hold after it
# (name: text it holds, "!text" for text it lacks, None for no file); every other file
# stays as it was.
ReleaseRow = collections.namedtuple("ReleaseRow", "name files args code says after")
RELEASE_ROWS = [
    ReleaseRow("two releases in the same second", {"release": "ahead"},
               ["release", "--key", "first.key", "package.zip", "release"], 0, "serial {AHEAD_NEXT},",
               {"release": "\nserial {AHEAD_NEXT}\n"}),
    ReleaseRow("signing with the retired key over the rotation", {"release": "rotated"},
               ["release", "--key", "first.key", "package.zip", "release"], 1,
               '"release" is signed with none of the keys named for it', {}),
    ReleaseRow("signing with a key the replaced file retired", {"release": "rotated"},
               ["release", "--key", "first.key", "--previous-key", "{SECOND}", "package.zip", "release"], 1,
               'the key of --key was retired by "release": launchers that took that release refuse this key for good',
               {}),
    ReleaseRow("the replaced file's retired keys carried over", {"release": "rotated"},
               ["release", "--key", "second.key", "package.zip", "release"], 0, "1 keys retired",
               {"release": "\nretire {FIRST}\n"}),
    ReleaseRow("--unretire takes a retired key back", {"release": "rotated"},
               ["release", "--key", "second.key", "--unretire", "{FIRST}", "package.zip", "release"], 0,
               "rollout 100%\n", {"release": "!retire "}),
    ReleaseRow("--unretire of a key not retired", {"release": "r1"},
               ["release", "--key", "first.key", "--unretire", "{SECOND}", "package.zip", "release"], 1,
               'names a key "release" does not retire', {}),
    ReleaseRow("a replaced file none of the named keys verifies", {"release": "other"},
               ["release", "--key", "first.key", "package.zip", "release"], 1,
               '"release" is signed with none of the keys named for it (--key, --retire), so its serial and retired '
               'keys cannot be trusted: give --previous-key <public key> of the key that signed it, or '
               '--replace-unverified to write over it knowingly', {}),
    ReleaseRow("--previous-key verifies it: its serial counts", {"release": "other"},
               ["release", "--key", "first.key", "--previous-key", "{OTHER}", "--serial", "999", "package.zip",
                "release"], 1, "serial 999 is not above 1000", {}),
    ReleaseRow("--previous-key verifies it", {"release": "other"},
               ["release", "--key", "first.key", "--previous-key", "{OTHER}", "package.zip", "release"], 0,
               "release release: package.zip", {"release": "CorvaRelease 2\n"}),
    ReleaseRow("a --retire key verifies it: its serial counts", {"release": "r1"},
               ["release", "--key", "second.key", "--retire", "{FIRST}", "--serial", "1000", "package.zip", "release"],
               1, "serial 1000 is not above 1000", {}),
    ReleaseRow("a planted serial 2^64-1", {"release": "planted"},
               ["release", "--key", "first.key", "package.zip", "release"], 1, "is signed with none of the keys", {}),
    ReleaseRow("a planted serial written over knowingly", {"release": "planted"},
               ["release", "--key", "first.key", "--replace-unverified", "package.zip", "release"], 0,
               '(--replace-unverified): nothing of it was carried over', {"release": "!18446744073709551615"}),
    ReleaseRow("--serial 2^64-1", {}, ["release", "--key", "first.key", "--serial", str(LAST_SERIAL), "package.zip",
                                       "release"], 1, "leaves no greater serial for any later release",
               {"release": None}),
    ReleaseRow("--serial more than a year ahead", {},
               ["release", "--key", "first.key", "--serial", "{FAR}", "package.zip", "release"], 1,
               "is more than a year ahead of the clock", {"release": None}),
    ReleaseRow("--serial far ahead, meant", {},
               ["release", "--key", "first.key", "--serial", "{FAR}", "--serial-far-ahead", "package.zip", "release"],
               0, "serial {FAR},", {"release": "\nserial {FAR}\n"}),
    ReleaseRow("a backslash in the release file's path", {},
               ["release", "--key", "first.key", "package.zip", "site\\release"], 1, "holds a backslash", {}),
    ReleaseRow("release names the package, not an option", {},
               ["release", "--key", "first.key", "notes.txt", "release"], 1,
               'the package "notes.txt" is not a ZIP archive', {"release": None}),
    ReleaseRow("a cut package", {}, ["release", "--key", "first.key", "cut.zip", "release"], 1,
               'the package "cut.zip" is a cut ZIP archive', {"release": None}),
    ReleaseRow("pubkey prints the public key again", {}, ["pubkey", "first.key"], 0, "{FIRST}\n", {}),
    ReleaseRow("pubkey of a damaged key", {}, ["pubkey", "cut.key"], 1,
               '"cut.key" is a damaged key (its text does not read as one)', {}),
    ReleaseRow("pubkey of a file that is no key", {}, ["pubkey", "notes.txt"], 1,
               '"notes.txt" holds no key made by corva_pack keygen', {}),
    ReleaseRow("verify: a release desktops take, its package beside it", {"release": "r1"},
               ["verify", "site.exe", "release"], 0,
               "a desktop takes release: package http://updates.example.com/site/package.zip, serial 1000, rollout "
               "100%, signed with {FIRST16}...\nthe package package.zip is the one it names (size, SHA-256, program "
               "Trevalion_1.2.3.4/TrevalionClient.exe)\nchecked as by a desktop that took no release before: give "
               "--after <the release published now>", {}),
    ReleaseRow("verify: another package beside it", {"release": "r1", "package.zip": "other.zip"},
               ["verify", "site.exe", "release"], 1,
               'a desktop takes "release" and refuses its package "package.zip": it has', {}),
    ReleaseRow("verify: signed with a key the launcher lacks", {"release": "other"}, ["verify", "site.exe", "release"],
               1, 'a desktop refuses "release": it is not signed with a key the launcher carries (PackagePublicKey '
                  '{FIRST16}..., {SECOND16}...)', {}),
    ReleaseRow("verify: signed with a key the published release retires", {"release": "first-later",
                                                                          "published": "rotated"},
               ["verify", "site.exe", "release", "--after", "published"], 1,
               'a desktop refuses "release": it is signed with the key {FIRST16}..., which --after "published" retires',
               {}),
    ReleaseRow("verify: a serial below the published release's", {"release": "second-older", "published": "rotated"},
               ["verify", "site.exe", "release", "--after", "published"], 1,
               'its serial 1500 is below 2000, the serial of --after "published", which desktops may have taken', {}),
    ReleaseRow("verify: the rotation after the first release", {"release": "rotated", "published": "r1"},
               ["verify", "site.exe", "release", "--after", "published"], 0, "serial 2000, rollout 100%", {}),
    ReleaseRow("verify: a launcher packed without a key", {"release": "r1"}, ["verify", "pinned.exe", "release"], 1,
               "the launcher has no PackagePublicKey", {}),
    ReleaseRow("verify: a file that is no release", {}, ["verify", "site.exe", "notes.txt"], 1,
               'a desktop refuses "notes.txt": it is malformed', {}),
    ReleaseRow("verify: the launcher's own vector, no package beside it", {"release": "vector"},
               ["verify", "vector.exe", "release"], 0,
               "serial 6, rollout 100%, signed with a6b11da383686c73...\nthe package client-2.0.zip is not beside "
               '"release": its size and digests are not checked', {}),
    ReleaseRow("verify: the vector with a byte changed", {"release": "vector-changed"},
               ["verify", "vector.exe", "release"], 1, "it is not signed with a key the launcher carries", {}),
    ReleaseRow("verify: the vector for a launcher of other keys", {"release": "vector"},
               ["verify", "site.exe", "release"], 1, "it is not signed with a key the launcher carries", {}),
    ReleaseRow("verify: a launcher not packed", {"release": "r1"}, ["verify", "launcher.exe", "release"], 1,
               '"launcher.exe" has no configuration block', {}),
]


def make_release_fixtures(f):
    """Keys, packages, release files and packed launchers, in f, as a site keeps them; returns
    what the rows' {WORDS} stand for."""
    f.mkdir(parents=True)

    def packer(*args):
        result = run_packer(*args, cwd=f)
        assert result.returncode == 0, result.stderr
        return result.stdout

    keys = {name.upper(): packer("keygen", f"{name}.key").strip() for name in ("first", "second", "other")}
    (f / "cut.key").write_bytes((f / "first.key").read_bytes()[:60])
    (f / "package.zip").write_bytes(make_package(CLIENT, readme="1.2.3.4"))
    (f / "other.zip").write_bytes(make_package(b"MZ another client"))
    (f / "cut.zip").write_bytes((f / "package.zip").read_bytes()[:100])
    (f / "notes.txt").write_text("not a release\n")
    shutil.copy(LAUNCHER, f / "launcher.exe")
    ahead = int(time.time()) + 100000
    for name, key, options in [("r1", "first", ["--serial", "1000"]),
                               ("rotated", "second", ["--retire", keys["FIRST"], "--serial", "2000"]),
                               ("second-older", "second", ["--serial", "1500"]),
                               ("first-later", "first", ["--serial", "3000"]),
                               ("other", "other", ["--serial", "1000"]),
                               ("ahead", "first", ["--serial", str(ahead)])]:
        packer("release", "--key", f"{key}.key", *options, "package.zip", name)
    (f / "planted").write_text((f / "r1").read_text().replace("serial 1000", f"serial {LAST_SERIAL}"))
    (f / "vector").write_text(VECTOR)
    (f / "vector-changed").write_text(VECTOR.replace("size 3", "size 4"))
    packer("pack", "launcher.exe", "site.exe", f"UpdateUrl={SITE_RELEASE_URL}",
           f"PackagePublicKey={keys['FIRST']},{keys['SECOND']}")
    packer("pack", "launcher.exe", "vector.exe", f"UpdateUrl={SITE_RELEASE_URL}", f"PackagePublicKey={VECTOR_KEYS}")
    packer("pack", "launcher.exe", "pinned.exe", "--package", "package.zip", f"UpdateUrl={UPDATE_URL}")
    return {**keys, "FIRST16": keys["FIRST"][:16], "SECOND16": keys["SECOND"][:16], "AHEAD_NEXT": str(ahead + 1),
            "FAR": str(int(time.time()) + 2 * 366 * 24 * 3600)}


# What every row's folder holds besides its own files.
RELEASE_ROW_FILES = ["first.key", "second.key", "cut.key", "package.zip", "cut.zip", "notes.txt", "launcher.exe",
                     "site.exe", "vector.exe", "pinned.exe"]
ReleaseResult = collections.namedtuple("ReleaseResult", "code stdout stderr before after")


class ReleaseTable:
    """Runs a row of RELEASE_ROWS in a folder of its own under self.releases."""

    def filled(self, text):
        for word, value in self.words.items():
            text = text.replace("{" + word + "}", value)
        return text

    def run_release_row(self, run, folder, row):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for name in RELEASE_ROW_FILES:
            shutil.copy(self.releases / name, folder / name)
        for name, fixture in row.files.items():
            shutil.copy(self.releases / fixture, folder / name)
        before = {p.name: p.read_bytes() for p in folder.iterdir()}
        code, stdout, stderr = run([self.filled(arg) for arg in row.args], folder)
        after = {p.name: p.read_bytes() for p in folder.iterdir()}
        return ReleaseResult(code, stdout.replace("\r\n", "\n"), stderr.replace("\r\n", "\n"), before, after)

    def assert_release_row(self, row, result):
        self.assertEqual(result.code, row.code, result.stderr)
        if row.code == 0:
            self.assertIn(self.filled(row.says), result.stdout + result.stderr)
        else:
            self.assertEqual((result.stdout, result.stderr.count("\n")), ("", 1), result.stderr)
            self.assertTrue(result.stderr.startswith("corva_pack: "), result.stderr)
            self.assertIn(self.filled(row.says), result.stderr)
            self.assertEqual(result.after, result.before, "a refusal writes nothing")
        for name in sorted(set(result.before) | set(result.after)):
            expected = row.after.get(name, "as before")
            if expected == "as before":
                self.assertEqual(result.after.get(name), result.before.get(name), f"{name} changed")
            elif expected is None:
                self.assertNotIn(name, result.after)
            elif expected.startswith("!"):
                self.assertNotIn(self.filled(expected[1:]), result.after[name].decode())
            else:
                self.assertIn(self.filled(expected), result.after[name].decode())


def run_host_in(args, folder):
    result = run_packer(*args, cwd=folder)
    return result.returncode, result.stdout, result.stderr


class HostReleases(ReleaseTable, unittest.TestCase):
    """release, pubkey and verify over the files a site keeps: keys, packages, release files."""

    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="corva-releases-"))
        cls.releases = cls.root / "fixtures"
        cls.words = make_release_fixtures(cls.releases)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_table(self):
        for row in RELEASE_ROWS:
            with self.subTest(row.name):
                self.assert_release_row(row, self.run_release_row(run_host_in, self.root / "row", row))


def openssl_verifies(public_key, message, signature, folder):
    """The openssl tool's own verdict on a release signature (r then s) by the key (X then Y)."""
    spki = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200" + "04" + public_key)
    (folder / "pub.der").write_bytes(spki)

    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        value = b"\0" + value if value[0] & 0x80 else value
        return b"\x02" + bytes([len(value)]) + value

    raw = bytes.fromhex(signature)
    body = integer(raw[:32]) + integer(raw[32:])
    (folder / "sig.der").write_bytes(b"\x30" + bytes([len(body)]) + body)
    (folder / "message").write_bytes(message)
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", folder / "pub.der", "-keyform", "DER",
                             "-signature", folder / "sig.der", folder / "message"], capture_output=True)
    return result.returncode == 0


class WindowsPacker(PackerTable, ReleaseTable, unittest.TestCase):
    """corva_pack.exe under Wine, in the zh_CN prefix (ANSI code page 936)."""

    @classmethod
    def setUpClass(cls):
        cls.wine = WineEnv.shared()
        cls.root = cls.wine.drive_c / "corva" / "packer"
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.certificate = code_signing.make_certificate(cls.root / "certificate")
        cls.dir = cls.root / "site"
        make_fixtures(cls.dir, cls.certificate)
        cls.releases = cls.root / "releases"
        cls.words = make_release_fixtures(cls.releases)
        shutil.copy(WINDOWS_PACKER, cls.root / "corva_pack.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_host(self, args):
        result = run_packer(*args, cwd=self.dir)
        return result.returncode, result.stdout, result.stderr

    def run_windows(self, args):
        return self.wine.run(self.root / "corva_pack.exe", args, cwd=self.dir)

    def test_table_answers_and_writes_as_the_host_packer(self):
        for row in TABLE:
            if row.name in NOT_UNDER_WINE:
                continue
            with self.subTest(row.name):
                windows = self.run_row(self.run_windows, row)
                self.assert_row(row, windows)
                host = self.run_row(self.run_host, row)
                self.assertEqual(windows, host)

    def test_verify_answers_as_the_host_packer(self):
        def run_windows_in(args, folder):
            return self.wine.run(self.root / "corva_pack.exe", args, cwd=folder)

        for row in RELEASE_ROWS:
            if row.args[0] != "verify":
                continue
            with self.subTest(row.name):
                windows = self.run_release_row(run_windows_in, self.root / "row", row)
                self.assert_release_row(row, windows)
                self.assertEqual(windows, self.run_release_row(run_host_in, self.root / "row", row))


if __name__ == "__main__":
    unittest.main()
