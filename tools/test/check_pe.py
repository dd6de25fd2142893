#!/usr/bin/env python3
"""Checks a built launcher the way a deployment would see it: PE32 or PE32+, GUI
subsystem, an embedded manifest, imports from Windows system DLLs only, and its size.
At load time it imports only DLLs that Windows never looks for beside the program (the
known DLLs, and comctl32 bound by the manifest); every other system DLL is delay-loaded,
which the launcher resolves from System32.

Each delay-loaded function has a slot the program calls through. Until the first call the
slot holds the address of its stub, which loads the slot's own address and jumps to the
code that loads the DLL and fills the slot. A slot that holds 0, or anything but such a
stub, makes that first call jump into nowhere: every slot is checked, and every indirect
call or jump of the code that lands on a delay-import table must land on a checked slot.

usage: tools/test/check_pe.py <program.exe> [--expect pe32|pe32+] [--max-size BYTES] [--quiet]
"""
import argparse
import itertools
import re
import struct
import sys

LOAD_TIME_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "comctl32.dll", "ws2_32.dll", "msvcrt.dll", "shlwapi.dll", "comdlg32.dll",
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13
DELAY_DESCRIPTOR = struct.Struct("<8I")  # attributes, name, module, IAT, INT, bound, unload, time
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
        self.wide = self.magic == 0x20B
        self.image_base = struct.unpack_from("<Q" if self.wide else "<I", data,
                                             self.optional + (24 if self.wide else 28))[0]
        directories = self.optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = self.optional + optional_size
        self.sections = []
        self.code = []  # (rva, size, file offset) of each executable section
        for i in range(self.section_count):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), rptr))
            if flags & IMAGE_SCN_MEM_EXECUTE:
                self.code.append((va, min(vsize, rsize), rptr))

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

    def file_offset_to_rva(self, at):
        for _, va, size, rptr in self.sections:
            if rptr <= at < rptr + size:
                return va + at - rptr
        return None

    def in_code(self, rva):
        return any(va <= rva < va + size for va, size, _ in self.code)

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(rva))[0]

    def delay_descriptors(self):
        """The file offsets of the delay-import descriptors. mingw's linker leaves the data
        directory's entry 0, so without it they are found as what they are: an RVA-based
        descriptor whose name field points at a DLL's name in the image."""
        rva, _ = self.directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT]
        if rva:
            at = self.offset(rva)
            while DELAY_DESCRIPTOR.unpack_from(self.data, at)[1]:
                yield at
                at += DELAY_DESCRIPTOR.size
            return
        found = set()
        for name in re.finditer(rb"[A-Za-z0-9_-]+\.dll\0", self.data, re.IGNORECASE):
            name_rva = self.file_offset_to_rva(name.start())
            if name_rva is None:
                continue
            key = struct.pack("<II", 1, name_rva)
            at = self.data.find(key)
            while at >= 0:
                if at % 4 == 0 and at not in found:
                    found.add(at)
                    yield at
                at = self.data.find(key, at + 1)

    def delay_slots(self):
        """(DLL, function, slot RVA, the slot's value as a VA) of every delay-loaded function."""
        size = 8 if self.wide else 4
        ordinal_flag = 1 << (size * 8 - 1)
        for at in self.delay_descriptors():
            attributes, name, _, iat, names, _, _, _ = DELAY_DESCRIPTOR.unpack_from(self.data, at)
            dll = self.cstring(name)
            for index in itertools.count():
                entry = self.pointer(names + index * size)
                if entry == 0:
                    break
                function = f"#{entry & 0xFFFF}" if entry & ordinal_flag else self.cstring(entry + 2)
                slot = iat + index * size
                yield dll, function, slot, self.pointer(slot)

    def stub_loads_slot(self, stub_rva, slot_rva):
        """Whether the code at stub_rva is a delay-load stub of this slot: it loads the
        slot's address (mov eax, imm32 on i686; lea rax, [rip+disp32] on x86-64), then
        jumps (jmp rel32) to code."""
        at = self.offset(stub_rva)
        code = self.data[at:at + 12]
        if self.wide:
            if code[:3] != b"\x48\x8d\x05" or code[7] != 0xE9:
                return False
            loaded = stub_rva + 7 + struct.unpack_from("<i", code, 3)[0]
            jump_at = stub_rva + 7
        else:
            if code[0] != 0xB8 or code[5] != 0xE9:
                return False
            loaded = struct.unpack_from("<I", code, 1)[0] - self.image_base
            jump_at = stub_rva + 5
        target = jump_at + 5 + struct.unpack_from("<i", self.data, self.offset(jump_at) + 1)[0]
        return loaded == slot_rva and self.in_code(target)

    def indirect_branches(self):
        """The RVAs that the code's indirect calls and jumps through memory (call/jmp [m32]
        on i686, call/jmp [rip+disp32] on x86-64) read their target from."""
        for va, size, rptr in self.code:
            code = self.data[rptr:rptr + size]
            for found in re.finditer(rb"\xff[\x15\x25]", code):
                if found.start() + 6 > len(code):
                    continue
                field = struct.unpack_from("<i" if self.wide else "<I", code, found.start() + 2)[0]
                if self.wide:
                    yield va + found.start() + 6 + field
                else:
                    yield field - self.image_base

    def delay_import_problems(self):
        """What would make a delay-loaded call jump into nowhere, and the number of slots and
        of the code's branches through them."""
        problems = []
        slots = {}
        for dll, function, slot, value in self.delay_slots():
            slots[slot] = f"{dll}!{function}"
            stub = value - self.image_base
            if value == 0:
                problems.append(f"delay-import slot of {dll}!{function} holds 0")
            elif not self.in_code(stub) or not self.stub_loads_slot(stub, slot):
                problems.append(f"delay-import slot of {dll}!{function} points at {value:#x}, no stub of it")
        # Each table runs from its first slot to the 0 after its last one.
        size = 8 if self.wide else 4
        tables = []
        for slot in sorted(slots):
            if tables and tables[-1][1] == slot:
                tables[-1][1] = slot + size
            else:
                tables.append([slot, slot + size])
        branches = 0
        for target in self.indirect_branches():
            if any(low <= target <= high for low, high in tables):
                branches += 1
                if target not in slots:
                    problems.append(f"code branches through {target + self.image_base:#x}, inside a "
                                    "delay-import table but no function's slot")
        return problems, len(slots), branches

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
    parser.add_argument("--quiet", action="store_true", help="print only the problems (the build's check)")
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
    delay_problems, delay_slots, delay_branches = pe.delay_import_problems()
    problems += delay_problems
    if len(data) > args.max_size:
        problems.append(f"{len(data)} bytes, more than {args.max_size}")
    if args.quiet and not problems:
        sys.exit(0)
    print(f"{args.exe}: {kind}, GUI subsystem {pe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI}, "
          f"manifest {RT_MANIFEST in pe.resource_types()}, {len(data)} bytes ({len(data) / 1024:.0f} KiB)")
    print("imports: " + ", ".join(imports))
    print(f"delay-loaded functions: {delay_slots}, {len(delay_problems)} bad slots or branches; "
          f"{delay_branches} indirect branches of the code through their slots")
    for problem in problems:
        print("PROBLEM: " + problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
