"""Capture devices registered the way a capture filter registers itself: a key
under the category's Instance key, holding the device's values."""

import dataclasses
import os

from harness import environments, wine

VIDEO = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"
AUDIO = "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"
# The 64-bit view and the one that 32-bit programs read.
CLASS_ROOTS = [r"HKEY_LOCAL_MACHINE\Software\Classes\CLSID",
               r"HKEY_LOCAL_MACHINE\Software\Classes\Wow6432Node\CLSID"]
SOME_FILTER = "{B5E4A8C6-0A7D-4E5B-9C1F-2D3E4F5A6B7C}"


@dataclasses.dataclass(frozen=True)
class Registration:
    """The devices one import registered, and the import's Run, whose replay
    runs it again before a listing's own."""
    video: tuple
    audio: tuple
    imported: wine.Run

    def replay(self):
        return self.imported.replay()


def utf16_hex(text):
    # Any UTF-16 code units, unpaired surrogates included.
    data = (text + "\0").encode("utf-16-le", errors="surrogatepass")
    return "hex(1):" + ",".join("%02x" % byte for byte in data)


def reg_file_text(video, audio):
    """A .reg file that replaces every registered capture device with these.

    A device is a dict of its registry values: text or an int, stored as a
    REG_DWORD. Keys sort in list order, which is the order the system
    enumerates them in.
    """
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root in CLASS_ROOTS:
        for category in (VIDEO, AUDIO):
            lines += ["[-%s\\%s\\Instance]" % (root, category), ""]
        for category, devices in ((VIDEO, video), (AUDIO, audio)):
            for index, values in enumerate(devices):
                lines.append("[%s\\%s\\Instance\\device%04d]" % (root, category, index))
                lines.append('"CLSID"="%s"' % SOME_FILTER)
                for name, value in values.items():
                    if isinstance(value, int):
                        lines.append('"%s"=dword:%08x' % (name, value))
                    else:
                        lines.append('"%s"=%s' % (name, utf16_hex(value)))
                lines.append("")
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def register(turn, env, reg_file, video=(), audio=()):
    """Replaces every registered capture device with these, in one import,
    in the `turn` (harness.prefixes.turn) of the prefix env["WINEPREFIX"],
    which the listing of them must share; refused outside it. Returns the
    Registration."""
    if not turn.holds(env["WINEPREFIX"]):
        raise RuntimeError("registering devices in %s needs the prefix's turn (harness.prefixes.turn), held "
                           "while they are registered and listed" % os.path.abspath(env["WINEPREFIX"]))
    with open(reg_file, "wb") as out:
        out.write(reg_file_text(video, audio).encode("utf-16-le"))
    # The 64-bit regedit honours the file's key deletions, and Wow6432Node
    # names the 32-bit view there.
    imported = wine.run_tool("regedit", ["/S", environments.windows_path(reg_file)], env)
    return Registration(tuple(video), tuple(audio), imported)
