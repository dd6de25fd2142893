#!/usr/bin/env python3
"""Checks a built launcher the way a deployment would see it: PE32 or PE32+, GUI
subsystem, an embedded manifest, imports from Windows system DLLs only, and its size.
At load time it imports only DLLs that Windows never looks for beside the program (the
known DLLs, and comctl32 bound by the manifest); every other system DLL is delay-loaded,
which the launcher resolves from System32.

usage: tools/test/check_pe.py <program.exe> [--expect pe32|pe32+] [--max-size BYTES]
"""
import argparse
import struct
import sys

LOAD_TIME_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "comctl32.dll", "ws2_32.dll", "msvcrt.dll", "shlwapi.dll", "comdlg32.dll",
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
RT_MANIFEST = 24


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine, self.section_count = struct.unpack_from("<HH", data, self.pe + 4)
        optional_size = struct.unpack_from("<H", data, self.pe + 20)[0]
        self.optional = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        self.subsystem = struct.unpack_from("<H", data, self.optional + 68)[0]
        directories = self.optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = self.optional + optional_size
        self.sections = []
        for i in range(self.section_count):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), rptr))

    def offset(self, rva):
        for _, va, size, rptr in self.sections:
            if va <= rva < va + size:
                return rptr + rva - va
        raise ValueError(f"rva {rva:#x} outside every section")

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def imports(self):
        rva, size = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            name_rva = struct.unpack_from("<I", self.data, at + 12)[0]
            if name_rva == 0:
                return names
            names.append(self.cstring(name_rva))
            at += 20

    def resource_types(self):
        rva, size = self.directories[2]
        if not rva:
            return []
        base = self.offset(rva)
        named, ids = struct.unpack_from("<HH", self.data, base + 12)
        types = []
        for i in range(named + ids):
            ident, _ = struct.unpack_from("<II", self.data, base + 16 + 8 * i)
            types.append(ident)
        return types


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--expect", choices=["pe32", "pe32+"], default="pe32")
    parser.add_argument("--max-size", type=int, default=1024 * 1024)
    args = parser.parse_args()
    data = open(args.exe, "rb").read()
    pe = Pe(data)
    problems = []
    kind = {0x10B: "pe32", 0x20B: "pe32+"}.get(pe.magic, hex(pe.magic))
    if kind != args.expect:
        problems.append(f"image is {kind}, expected {args.expect}")
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {pe.subsystem}, expected the GUI subsystem (2)")
    if RT_MANIFEST not in pe.resource_types():
        problems.append("no embedded manifest")
    imports = pe.imports()
    foreign = [name for name in imports if name.lower() not in LOAD_TIME_DLLS]
    if foreign:
        problems.append("imports at load time what is no known DLL: " + ", ".join(foreign))
    if len(data) > args.max_size:
        problems.append(f"{len(data)} bytes, more than {args.max_size}")
    print(f"{args.exe}: {kind}, GUI subsystem {pe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI}, "
          f"manifest {RT_MANIFEST in pe.resource_types()}, {len(data)} bytes ({len(data) / 1024:.0f} KiB)")
    print("imports: " + ", ".join(imports))
    for problem in problems:
        print("PROBLEM: " + problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
