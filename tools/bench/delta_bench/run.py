#!/usr/bin/env python3
"""Delta updates, measured (figures, not a test). For two pairs of programs:
  (a) a PROGRAM_MIB (100) MiB program with small scattered edits and an insertion;
  (b) two consecutive builds of this project's 64-bit launcher (the two latest commits that
      changed src/, or the two given in COMMITS), each built from `git archive`;
it packs both as packages, runs `corva_pack release --delta-from OLD.zip NEW.zip`
(a Release build, not the sanitized one) and prints the bytes a desktop downloads by patch
and by package, the patch's share of the package, the packer's time and peak memory (its
own and bsdiff's, which it waits for), then the launcher's rebuild (install/program_rebuild
on the host, and the 64-bit Windows build of it under Wine when build/win64 is configured)
time and peak memory, as the program measures them itself.

usage: tools/bench/delta_bench/run.py      (env: PROGRAM_MIB, COMMITS="OLD NEW", WORK_DIR)
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
BUILD = REPO / "build" / "delta-bench"
WIN64 = REPO / "build" / "win64"
MIB = 1 << 20
sys.path.insert(0, str(REPO / "tests" / "support"))


def build():
    subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "corva_pack", "delta_rebuild"], check=True,
                   stdout=subprocess.DEVNULL)
    return BUILD / "tools" / "packer" / "corva_pack", BUILD / "tools" / "bench" / "delta_bench" / "delta_rebuild"


def windows_rebuild():
    """The rebuild as the Windows build runs it, under Wine; None without a win64 build."""
    if not (WIN64 / "build.ninja").exists():
        return None
    subprocess.run(["cmake", "--build", WIN64, "--target", "delta_rebuild"], check=True, stdout=subprocess.DEVNULL)
    from corva_wine import WineEnv
    return WineEnv.shared(), WIN64 / "tools" / "bench" / "delta_bench" / "delta_rebuild.exe"


def synthetic_pair(size):
    """A program that deflates about as a real one does (code-like runs, tables, random
    data), and the next build: a few bytes changed every MiB and 64 KiB inserted."""
    generator = random.Random(38)
    words = [generator.randbytes(generator.choice((2, 4, 6, 8))) for _ in range(4096)]
    parts, total = [], 0
    while total < size:
        block = b"".join(generator.choices(words, k=2048)) + generator.randbytes(1024)
        parts.append(block)
        total += len(block)
    old = bytearray(b"MZ" + b"".join(parts))[:size]
    new = bytearray(old)
    for at in range(4096, len(new), MIB):
        new[at:at + 16] = generator.randbytes(16)
    middle = len(new) // 2
    new[middle:middle] = generator.randbytes(32 * 1024) + b"".join(generator.choices(words, k=8192))
    return bytes(old), bytes(new)


def launcher_pair(work):
    commits = os.environ.get("COMMITS", "").split()
    if not commits:
        commits = subprocess.run(["git", "-C", REPO, "log", "-n", "2", "--format=%H", "--", "src/"], check=True,
                                 capture_output=True, text=True).stdout.split()[::-1]
    programs = []
    for commit in commits:
        source = work / f"src-{commit[:10]}"
        source.mkdir()
        archive = subprocess.run(["git", "-C", REPO, "archive", commit], check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
        subprocess.run(["cmake", "--preset", "win64"], cwd=source, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "win64", "--target", "CorvaTrevalionLauncher"], cwd=source,
                       check=True, stdout=subprocess.DEVNULL)
        programs.append((source / "build" / "win64" / "src" / "CorvaTrevalionLauncher.exe").read_bytes())
        shutil.rmtree(source)
    return commits, programs


def package(path, program):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Trevalion/TrevalionClient.exe", program)
    return path.stat().st_size


def timed(command, **kwargs):
    """Seconds and peak resident memory (KiB) of a command and the children it waits for."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", *map(str, command)], capture_output=True, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stderr}")
    seconds, kib = result.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), result.stdout


def rebuild_under_wine(windows, old, patch, digest):
    wine, exe = windows
    folder = wine.drive_c / "corva" / "delta_bench"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "install").mkdir(parents=True)
    (folder / "install" / "Trevalion.exe").write_bytes(old)
    shutil.copy(patch, folder / "patch")
    try:
        code, out, err = wine.run(exe, [wine.win_path(folder / "install") + "\\", wine.win_path(folder / "patch"),
                                        digest], timeout=600)
        return out.strip() if code == 0 else f"failed: {err.strip()[-300:]}"
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def measure(name, old, new, work, packer, rebuild, windows):
    folder = work / name
    folder.mkdir()
    package(folder / "old.zip", old)
    package_size = package(folder / "new.zip", new)
    key = folder / "site.key"
    subprocess.run([packer, "keygen", key], check=True, capture_output=True)
    seconds, kib, said = timed([packer, "release", "--key", key, "--delta-from", "old.zip", "new.zip", "release"],
                               cwd=folder)
    print(f"\n{name}: program {len(old)} -> {len(new)} bytes, package {package_size} bytes")
    print(f"  packer: {seconds:.1f} s, peak memory {kib / 1024:.0f} MiB ({kib / 1024 / (len(new) / MIB):.1f}x the "
          f"program)   {said.splitlines()[-1]}")
    patches = list(folder.glob("*.patch"))
    if not patches:
        print("  no patch published: every desktop downloads the package")
        return
    patch_size = patches[0].stat().st_size
    print(f"  on the wire: by patch {patch_size} bytes, by package {package_size} bytes: the patch is "
          f"{100 * patch_size / package_size:.2f} % of the package")
    install = folder / "install"
    install.mkdir()
    (install / "Trevalion.exe").write_bytes(old)
    digest = hashlib.sha256(new).hexdigest()
    seconds, kib, said = timed([rebuild, f"{install}/", patches[0], digest])
    print(f"  launcher's rebuild on the host: {seconds:.2f} s, peak memory {kib / 1024:.1f} MiB ({said.strip()})")
    if windows:
        print(f"  launcher's rebuild under Wine (64-bit build): {rebuild_under_wine(windows, old, patches[0], digest)}")


def main():
    packer, rebuild = build()
    windows = windows_rebuild()
    work = Path(os.environ.get("WORK_DIR") or tempfile.mkdtemp(prefix="delta-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        size = int(os.environ.get("PROGRAM_MIB", "100")) * MIB
        measure(f"(a) a {size // MIB} MiB program, scattered edits and an insertion", *synthetic_pair(size), work,
                packer, rebuild, windows)
        commits, (old, new) = launcher_pair(work)
        measure(f"(b) the 64-bit launcher, {commits[0][:10]} -> {commits[1][:10]}", old, new, work, packer, rebuild,
                windows)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
