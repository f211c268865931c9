"""The checks of the 32-bit release program, read from its PE file with pefile.

The program must start on Windows XP SP3 with nothing beside it: a PE32 i386
console program, subsystem version 5.01, opted in to DEP and ASLR where Windows
offers them, an "asInvoker" manifest without UI access, and imports only from
system DLLs, only of functions that XP SP3 has. Its version resource must show
the release's version and names in the block every Windows version reads, and
mark it neither a debug nor a pre-release build.
"""

import os
import subprocess
import xml.etree.ElementTree as ElementTree

import pefile

ALLOWED_IMPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xp_sp3_imports.txt")
AUTHORS = "the list-capture-devices authors"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
DEP_AND_ASLR = (pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
                | pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"])
# VS_FIXEDFILEINFO's flags, which pefile does not name.
VS_FF_DEBUG = 0x1
VS_FF_PRERELEASE = 0x2


def header_problems(pe):
    problems = []
    header = pe.OPTIONAL_HEADER
    if header.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        problems.append("subsystem %d, not the console (3)" % header.Subsystem)
    subsystem = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    if subsystem != (5, 1):
        problems.append("subsystem version %d.%02d, not 5.01" % subsystem)
    system = (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion)
    if system > (5, 1):
        problems.append("operating system version %d.%d is above 5.1" % system)
    if header.DllCharacteristics & DEP_AND_ASLR != DEP_AND_ASLR:
        problems.append("DLL characteristics %#x: not opted in to both DEP and ASLR" % header.DllCharacteristics)
    if not hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
        problems.append("no base relocations: ASLR cannot move the program")
    return problems


def resource(pe, type_id, name_id):
    """The data of the first language of resource type/name, or None."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            if name.id == name_id:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def manifest_problems(pe):
    manifest = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)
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


def version_problems(pe, version, filename):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return ["no version resource with a VS_FIXEDFILEINFO"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    problems = []
    numbers = tuple(int(part) for part in version.split(".")) + (0,)
    for name, high, low in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                            ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        found = (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
        if found != numbers:
            problems.append("numeric %s version %s, not %s" % (name, ".".join(map(str, found)),
                                                               ".".join(map(str, numbers))))
    flags = fixed.FileFlags & fixed.FileFlagsMask
    if flags & (VS_FF_DEBUG | VS_FF_PRERELEASE):
        problems.append("marked a debug or pre-release build (file flags %#x)" % flags)
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                if table.LangID.upper() == b"040904B0":
                    strings = {key.decode(): value.decode() for key, value in table.entries.items()}
    stem = os.path.splitext(filename)[0]
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": filename,
                "InternalName": stem, "ProductName": stem, "CompanyName": AUTHORS}
    for name, value in expected.items():
        if strings.get(name) != value:
            problems.append("version resource %s is %r, not %r" % (name, strings.get(name), value))
    if AUTHORS not in strings.get("LegalCopyright", ""):
        problems.append("version resource LegalCopyright does not name %s" % AUTHORS)
    if not strings.get("FileDescription"):
        problems.append("version resource has no FileDescription")
    return problems


def allowed_imports():
    """{dll, lower case: {function names}} from xp_sp3_imports.txt."""
    allowed = {}
    dll = None
    with open(ALLOWED_IMPORTS, encoding="ascii") as listing:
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


def import_problems(pe):
    allowed = allowed_imports()
    problems = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        if dll.lower() not in allowed:
            problems.append("imports from %s, which is not a system DLL of XP SP3" % dll)
            continue
        for function in entry.imports:
            name = function.name.decode() if function.name else "#%d" % function.ordinal
            if name not in allowed[dll.lower()]:
                problems.append("imports %s!%s, not known to be on XP SP3" % (dll, name))
    return problems


def signature_problems(path):
    """What keeps the signed program at `path` from carrying its Authenticode
    signature as Windows reads it: a certificate table at an 8-byte boundary
    inside the file, and a header checksum that is right for the signed bytes."""
    with pefile.PE(path, fast_load=True) as pe:
        table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        size = len(pe.__data__)
        problems = []
        if table.VirtualAddress == 0 or table.Size == 0:
            problems.append("no certificate table")
        elif table.VirtualAddress % 8 != 0 or table.VirtualAddress + table.Size > size:
            problems.append("certificate table at offset %d, %d bytes, is not at an 8-byte boundary inside the "
                            "file's %d bytes" % (table.VirtualAddress, table.Size, size))
        if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
            problems.append("header checksum %#x, not %#x" % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
        return problems


def trust_problems(path, authorities):
    """What keeps the signed program at `path` from verifying as a user checks
    it, against the certificate authorities in the file `authorities`: its
    signer's chain, and the timestamp it must carry and that timestamp's
    chain, at the time of the timestamp. Revocation lists are not fetched, so
    that the check passes offline: Windows checks revocation itself."""
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", authorities, "-TSA-CAfile", authorities,
                               "-ignore-crl", "-in", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    problems = []
    if verified.returncode != 0:
        problems.append("osslsigncode verify failed:\n" + verified.stdout)
    if "Timestamp is not available" in verified.stdout:
        problems.append("the signature carries no timestamp")
    return problems


def problems_of(path, version):
    """Everything that keeps the program at `path` from being the release's 32-bit program."""
    with pefile.PE(path) as pe:
        if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"] \
                or pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
            return ["not PE32 i386 (machine %#x, magic %#x)" % (pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic)]
        return (header_problems(pe) + manifest_problems(pe)
                + version_problems(pe, version, "list-capture-devices.exe") + import_problems(pe))
