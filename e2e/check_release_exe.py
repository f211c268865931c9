#!/usr/bin/env python3
"""Checks the 32-bit release program's PE headers, manifest, version resource and imports.

The program must start on Windows XP SP3 with nothing beside it: a PE32 i386
console program, subsystem version 5.01, an "asInvoker" manifest without UI
access, and imports only from system DLLs, only of functions that XP SP3 has.
Its version resource must show the release's version and names in the block
every Windows version reads, and mark it neither a debug nor a pre-release build.
"""

import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED_IMPORTS_FILE = __file__.rsplit("/", 1)[0] + "/xp_sp3_imports.txt"
RT_MANIFEST = 24
RT_VERSION = 16
AUTHORS = "the list-capture-devices authors"
VS_FF_DEBUG = 0x1
VS_FF_PRERELEASE = 0x2
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        (self.os_version, self.subsystem_version, self.subsystem) = (
            struct.unpack_from("<HH", data, optional + 40),
            struct.unpack_from("<HH", data, optional + 48),
            struct.unpack_from("<H", data, optional + 68)[0])
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(sections):
            header = optional + optional_size + 40 * i
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((address, max(size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return rva - address + raw_offset
        raise ValueError("address %#x is in no section" % rva)

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """{dll name: [function names]} from the import directory (PE32 thunks)."""
        result = {}
        descriptor = self.offset(self.directories[1][0])
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, descriptor)
            if name == 0:
                return result
            functions = []
            entry = self.offset(lookup or thunks)
            while True:
                thunk = struct.unpack_from("<I", self.data, entry)[0]
                if thunk == 0:
                    break
                functions.append("#%d" % (thunk & 0xFFFF) if thunk & 0x80000000 else self.string(thunk + 2))
                entry += 4
            result[self.string(name)] = functions
            descriptor += 20

    def resource(self, type_id, name_id):
        """The data of the first language of resource type/name, or None."""
        root = self.offset(self.directories[2][0])

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def child(directory, wanted):
            for identifier, target in entries(directory):
                if identifier == wanted and target & 0x80000000:
                    return root + (target & 0x7FFFFFFF)
            return None

        names = child(root, type_id)
        languages = names is not None and child(names, name_id)
        if not languages:
            return None
        _, leaf = next(entries(languages))
        rva, size = struct.unpack_from("<II", self.data, root + leaf)
        start = self.offset(rva)
        return self.data[start:start + size]


def manifest_problems(manifest):
    if manifest is None:
        return ["no manifest resource (type 24, id 1)"]
    root = ElementTree.fromstring(manifest.decode("utf-8-sig"))
    problems = []
    levels = root.findall("./%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    if len(levels) != 1 or levels[0].attrib != {"level": "asInvoker", "uiAccess": "false"}:
        problems.append("manifest does not request exactly asInvoker without UI access")
    expected = {ASM_V1 + "assembly", ASM_V3 + "trustInfo", ASM_V3 + "security",
                ASM_V3 + "requestedPrivileges", ASM_V3 + "requestedExecutionLevel"}
    extra = sorted({element.tag for element in root.iter()} - expected)
    if extra:
        problems.append("manifest holds more than the execution level: %s" % ", ".join(extra))
    return problems


def version_nodes(data, offset=0, end=None):
    """The children of a version resource node: (key, value bytes, is text, child offset, child end)."""
    end = len(data) if end is None else end
    while offset + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        yield key, data[value:value + value_size], is_text, (value + value_size + 3) & ~3, offset + length
        offset = (offset + length + 3) & ~3


def version_problems(resource, version, filename):
    if resource is None:
        return ["no version resource (type 16, id 1)"]
    root = next(version_nodes(resource), None)
    if root is None or root[0] != "VS_VERSION_INFO" or len(root[1]) != 52:
        return ["the version resource holds no VS_FIXEDFILEINFO"]
    fixed = struct.unpack_from("<13I", root[1])
    problems = []
    if fixed[0] != 0xFEEF04BD:
        problems.append("VS_FIXEDFILEINFO has the wrong signature")
    numbers = tuple(int(part) for part in version.split(".")) + (0,)
    for name, (high, low) in (("file", fixed[2:4]), ("product", fixed[4:6])):
        found = (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
        if found != numbers:
            problems.append("numeric %s version %s, not %s" % (name, ".".join(map(str, found)),
                                                               ".".join(map(str, numbers))))
    if fixed[7] & fixed[6] & (VS_FF_DEBUG | VS_FF_PRERELEASE):
        problems.append("marked a debug or pre-release build (file flags %#x)" % (fixed[7] & fixed[6]))
    strings = {}
    for key, _, _, start, stop in version_nodes(resource, root[3], root[4]):
        if key == "StringFileInfo":
            for table, _, _, table_start, table_stop in version_nodes(resource, start, stop):
                if table == "040904B0" or table == "040904b0":
                    for name, value, _, _, _ in version_nodes(resource, table_start, table_stop):
                        strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {
        "FileVersion": version, "ProductVersion": version, "OriginalFilename": filename,
        "InternalName": os.path.splitext(filename)[0], "ProductName": os.path.splitext(filename)[0],
        "CompanyName": AUTHORS,
    }
    for name, value in expected.items():
        if strings.get(name) != value:
            problems.append("version resource %s is %r, not %r" % (name, strings.get(name), value))
    if AUTHORS not in strings.get("LegalCopyright", ""):
        problems.append("version resource LegalCopyright does not name %s" % AUTHORS)
    if not strings.get("FileDescription"):
        problems.append("version resource has no FileDescription")
    return problems


def allowed_imports():
    allowed = {}
    dll = None
    with open(ALLOWED_IMPORTS_FILE, encoding="ascii") as listing:
        for line in listing:
            line = line.split("#", 1)[0].rstrip()
            if not line:
                continue
            if not line.startswith(" "):
                dll = line.strip().lower()
                allowed[dll] = set()
            else:
                allowed[dll].add(line.strip())
    return allowed


def problems_of(path, version):
    with open(path, "rb") as program:
        pe = PeFile(program.read())
    problems = []
    if pe.machine != 0x14C or pe.magic != 0x10B:
        return ["not PE32 i386 (machine %#x, magic %#x)" % (pe.machine, pe.magic)]
    if pe.subsystem != 3:
        problems.append("subsystem %d, not the console (3)" % pe.subsystem)
    if pe.subsystem_version != (5, 1):
        problems.append("subsystem version %d.%02d, not 5.01" % pe.subsystem_version)
    if pe.os_version > (5, 1):
        problems.append("operating system version %d.%d is above 5.1" % pe.os_version)
    problems += manifest_problems(pe.resource(RT_MANIFEST, 1))
    problems += version_problems(pe.resource(RT_VERSION, 1), version, "list-capture-devices.exe")
    allowed = allowed_imports()
    for dll, functions in sorted(pe.imports().items()):
        if dll.lower() not in allowed:
            problems.append("imports from %s, which is not a system DLL of XP SP3" % dll)
            continue
        for function in functions:
            if function not in allowed[dll.lower()]:
                problems.append("imports %s!%s, not known to be on XP SP3" % (dll, function))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the 32-bit list-capture-devices.exe")
    parser.add_argument("--version", required=True, help="the release's version, as CMake's project() sets it")
    options = parser.parse_args()
    problems = problems_of(options.program, options.version)
    for problem in problems:
        print("FAIL: " + problem)
    print("%s: %s" % (options.program, "release checks failed" if problems else "PE32 i386 console 5.01, "
                      "asInvoker manifest, version %s resource, XP SP3 imports only" % options.version))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
