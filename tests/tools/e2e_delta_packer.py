"""`corva_pack release --delta-from`: the patches it writes beside the release file, checked
apart from the packer. Each patch's three zlib streams must hold exactly what Debian's
bsdiff wrote in its bzip2 streams for the same two programs, and applying them (a plain
reading of bsdiff's layout, written here) must give the new program. A patch larger than
half the package, and a program that needs none, are left out with one line each; a
refusal writes nothing."""
import bz2
import hashlib
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

from corva_wine import host_tool
from packages import make_package

PACKER = host_tool("corva_pack", "packer")
HEADER = struct.Struct("<8sII3Q")  # magic, version, reserved, new size, control and diff stream sizes


def run_packer(*args, cwd):
    return subprocess.run([str(PACKER), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def sign_magnitude(data, at):
    value = int.from_bytes(data[at:at + 8], "little")
    return -(value & ~(1 << 63)) if value >> 63 else value


def streams_of_ours(patch):
    magic, version, reserved, new_size, control, diff = HEADER.unpack_from(patch)
    if (magic, version, reserved) != (b"CRVPATCH", 1, 0):
        raise AssertionError("not a patch of the launcher's format")
    at = HEADER.size
    parts = []
    for size in (control, diff, len(patch) - at - control - diff):
        stream = zlib.decompressobj()
        parts.append(stream.decompress(patch[at:at + size]) + stream.flush())
        if not stream.eof or stream.unused_data:
            raise AssertionError("a stream that does not fill its place exactly")
        at += size
    return new_size, parts


def streams_of_bsdiff(old, new, folder):
    (folder / "old").write_bytes(old)
    (folder / "new").write_bytes(new)
    subprocess.run(["/usr/bin/bsdiff", folder / "old", folder / "new", folder / "bsdiff"], check=True)
    data = (folder / "bsdiff").read_bytes()
    assert data[:8] == b"BSDIFF40"
    control, diff, new_size = (sign_magnitude(data, at) for at in (8, 16, 24))
    blocks = [data[32:32 + control], data[32 + control:32 + control + diff], data[32 + control + diff:]]
    return new_size, [bz2.decompress(block) for block in blocks]


def apply(old, control, diff, extra):
    new, old_at, diff_at, extra_at = bytearray(), 0, 0, 0
    for at in range(0, len(control), 24):
        add, copy, seek = (sign_magnitude(control, at + i) for i in (0, 8, 16))
        new += bytes((old[old_at + i] + diff[diff_at + i]) & 0xFF for i in range(add))
        new += extra[extra_at:extra_at + copy]
        old_at, diff_at, extra_at = old_at + add + seek, diff_at + add, extra_at + copy
    return bytes(new)


def program(size, seed):
    generator = random.Random(seed)
    return b"MZ" + generator.randbytes(size - 2)


def edited(base):
    """Small scattered edits, an insertion and a cut, as between two builds."""
    data = bytearray(base)
    for at in range(1000, len(data), 7919):
        data[at] ^= 0x5A
    middle = len(data) // 2
    return bytes(data[:middle]) + b"a new function's code " * 40 + bytes(data[middle:len(data) - 3000])


class DeltaPacker(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="corva-delta-"))
        cls.key = cls.root / "site.key"
        subprocess.run([str(PACKER), "keygen", cls.key], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def site(self, name, programs):
        folder = self.root / name
        folder.mkdir()
        for file, data in programs.items():
            (folder / file).write_bytes(make_package(data, readme=file))
        return folder

    def test_patches_beside_the_release_hold_what_bsdiff_made(self):
        base = program(200_000, 1)
        new = edited(base)
        other = base[:100_000] + b"an older build" * 30 + base[100_000:]
        folder = self.site("made", {"T_1.0.zip": base, "T_0.9.zip": other, "T_1.1.zip": new, "T_same.zip": new,
                                    "T_unrelated.zip": program(200_000, 3)})
        result = run_packer("release", "--key", self.key, "--delta-from", "T_1.0.zip", "--delta-from=T_0.9.zip",
                            "--delta-from", "T_same.zip", "--delta-from", "T_unrelated.zip", "T_1.1.zip", "release",
                            cwd=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 5, result.stdout)
        self.assertIn("delta from T_same.zip: none needed", lines[3])
        self.assertRegex(lines[4], r"delta from T_unrelated.zip: not published, its patch \(\d+ bytes\) is larger "
                                   r"than half the package")
        text = (folder / "release").read_text()
        self.assertTrue(text.startswith("CorvaRelease 3\n"))
        deltas = [line.split() for line in text.splitlines() if line.startswith("delta ")]
        self.assertEqual([d[1] for d in deltas], [hashlib.sha256(base).hexdigest(), hashlib.sha256(other).hexdigest()])
        self.assertLess(text.index("\nrollout "), text.index("\ndelta "))
        package_size = (folder / "T_1.1.zip").stat().st_size
        for (_, source, name, size, digest), old, line in zip(deltas, [base, other], lines[1:3]):
            with self.subTest(name):
                self.assertEqual(name, f"T_1.1.from-{source[:16]}.patch")
                patch = (folder / name).read_bytes()
                self.assertEqual((len(patch), hashlib.sha256(patch).hexdigest()), (int(size), digest))
                self.assertLess(len(patch), package_size / 5, "a small edit costs a small patch")
                self.assertIn(f"{name}, {size} bytes (", line)
                new_size, ours = streams_of_ours(patch)
                scratch = self.root / "scratch"
                scratch.mkdir(exist_ok=True)
                self.assertEqual((new_size, ours), streams_of_bsdiff(old, new, scratch))
                self.assertEqual(apply(old, *ours), new)
        self.assertEqual(sorted(p.name for p in folder.iterdir() if p.name.startswith(".")), [],
                         "the packer's work folder is gone")
        shown = run_packer("show", "release", cwd=folder)
        self.assertIn("\ndelta " + " ".join(deltas[0][1:]) + "\n", shown.stdout)

    def test_refusals_write_nothing(self):
        base = program(50_000, 4)
        olds = {f"T_0.{n}.zip": base[:n * 100] + b"older" + base[n * 100:] for n in range(1, 31)}
        folder = self.site("refused", {"T_1.0.zip": base, "T_1.1.zip": edited(base), **olds})
        (folder / "notes.txt").write_text("not a package\n")
        rows = [
            ("an old package that is no ZIP", ["--delta-from", "notes.txt", "T_1.1.zip", "release"],
             "is not a ZIP archive"),
            ("an old package that is missing", ["--delta-from", "T_missing.zip", "T_1.1.zip", "release"],
             "T_missing.zip"),
            ("a good one, then one that is no ZIP",
             ["--delta-from", "T_1.0.zip", "--delta-from", "notes.txt", "T_1.1.zip", "release"], "notes.txt"),
            ("no value", ["T_1.1.zip", "release", "--delta-from"], "--delta-from needs a value"),
            ("more deltas than a release file holds",
             [arg for old in olds for arg in ("--delta-from", old)] + ["T_1.1.zip", "release"],
             "more than the 4096 a launcher reads"),
        ]
        for what, args, says in rows:
            with self.subTest(what):
                before = sorted(p.name for p in folder.iterdir())
                result = run_packer("release", "--key", self.key, *args, cwd=folder)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual((result.stdout, result.stderr.count("\n")), ("", 1), result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), before)


if __name__ == "__main__":
    unittest.main()
