"""What the Windows program must give under Wine: for devices registered in the
registry, and for the devices of a private PulseAudio server.

A console shows the names as the devices give them; a pipe or a file gets
their bytes in the ANSI code page, with CR LF line ends. Both are written out
here in full.
"""

import dataclasses

from harness import machine, wine, wine_version

SEPARATOR = "-" * 43

CP1252 = machine.LOCALES[1252]
CP932 = machine.LOCALES[932]
CP1251 = machine.LOCALES[1251]

# Where the checks list: standard output on a pipe, and on a console.
OUTPUTS = (wine.PIPE, wine.CONSOLE)

# The Wines the expected output was written against, with the name each gives
# its default audio device: Debian 12's, with PulseAudio 16, and Debian 13's,
# with PulseAudio 17. Another Wine may draw a console, name the audio
# server's devices or convert text otherwise.
EXPECTED_WINES = {"wine-8.0": "PulseAudio", "wine-10.0": "PulseAudio Input"}


@dataclasses.dataclass(frozen=True)
class Scenario:
    """Devices in the registry and what the program must write for them.

    A device is a dict of its registry values: text (any UTF-16 code units,
    line breaks included) or an int, stored as a REG_DWORD. Devices are
    enumerated in list order. `shown` is the text a console shows, line by
    line; `piped` the bytes a pipe receives, by default the shown lines in
    ASCII. The exit status is 0. No `name` holds "pipe", by which
    e2e/CMakeLists.txt selects the pipe listings.
    """
    name: str
    shown: tuple
    video: tuple = ()
    audio: tuple = ()
    piped: bytes = None
    locale: str = CP1252
    arguments: tuple = ()

    def bytes_on(self, output):
        """What the program must write with its standard output there."""
        if output == wine.CONSOLE:
            return on_console(self.shown)
        if self.piped is not None:
            return self.piped
        return "".join(line + "\r\n" for line in self.shown).encode("ascii")


def drawn(text):
    """How the console of Wine 8 and Wine 10 draws text: a character beyond U+FFFF, written
    whole as a surrogate pair, shows as two U+FFFD."""
    return "".join("\ufffd\ufffd" if ord(character) > 0xFFFF else character for character in text)


def on_console(lines):
    """What a terminal receives when these lines are written to the console Wine makes of it.

    Each console write that draws text is framed by the sequences that hide
    and show the cursor, so one write per line gives one frame per line; a
    line end alone needs no frame.
    """
    return b"".join(b"\x1b[?25l" + drawn(line).encode("utf-8") + b"\r\n\x1b[?25h" if line else b"\r\n"
                    for line in lines)


def named(friendly_name):
    return {"FriendlyName": friendly_name}


def lines(*texts):
    """The bytes of these lines on a pipe: CR LF after each."""
    return b"".join(text + b"\r\n" for text in texts)


SCENARIOS = [
    Scenario("no_devices", shown=(SEPARATOR,)),
    Scenario("only_video", video=(named("Zulu Cam"), named("Alpha Cam")), shown=("Zulu Cam", "Alpha Cam", SEPARATOR)),
    Scenario("only_audio", audio=(named("Line In"),), shown=(SEPARATOR, "Line In")),
    Scenario("both_in_enumeration_order", video=(named("Zulu Cam"), named("Alpha Cam")),
             audio=(named("Mic B"), named("Mic A")), shown=("Zulu Cam", "Alpha Cam", SEPARATOR, "Mic B", "Mic A")),
    Scenario("description_over_friendly_name",
             video=({"FriendlyName": "USB Video Device", "Description": "Front camera"},),
             shown=("Front camera", SEPARATOR)),
    Scenario("friendly_name_alone", audio=({"FriendlyName": "Microphone (USB)"},),
             shown=(SEPARATOR, "Microphone (USB)")),
    Scenario("neither_property_skipped", video=(named("Before"), {}, named("After")),
             shown=("Before", "After", SEPARATOR)),
    Scenario("number_as_description",
             video=({"FriendlyName": "Webcam", "Description": 7}, {"Description": 8}, named("Next")),
             shown=("Webcam", "Next", SEPARATOR)),
    Scenario("empty_name", video=(named(""), named("Next")), shown=("", "Next", SEPARATOR)),
    Scenario("arguments_ignored", video=(named("Cam"),), arguments=("--help", "/?", "-list", ""),
             shown=("Cam", SEPARATOR)),
    Scenario("cp1252_upper_half", video=(named("\u20ac \u0178 Cam\u00e9ra \u00ff"),),
             shown=("\u20ac \u0178 Cam\u00e9ra \u00ff", SEPARATOR),
             piped=lines(b"\x80 \x9f Cam\xe9ra \xff", SEPARATOR.encode())),
    # What the ANSI code page lacks, a pipe gets as the system's conversion
    # gives it; a console shows it as it is.
    Scenario("outside_cp1252", video=(named("\u6444\u50cf\u5934 Cam"), named("\u4e2d \u0416 \u0100")),
             audio=(named("\U0001f3a4 Mic"),),
             shown=("\u6444\u50cf\u5934 Cam", "\u4e2d \u0416 \u0100", SEPARATOR, "\U0001f3a4 Mic"),
             piped=lines(b"??? Cam", b"? ? A", SEPARATOR.encode(), b"?? Mic")),
    Scenario("cp932", video=(named("\u5185\u8535\u30ab\u30e1\u30e9"), named("\u30ab\u30e1\u30e9 \u4e2d")),
             audio=(named("\ub9c8\uc774\ud06c \U0001f3a4"),), locale=CP932,
             shown=("\u5185\u8535\u30ab\u30e1\u30e9", "\u30ab\u30e1\u30e9 \u4e2d", SEPARATOR,
                    "\ub9c8\uc774\ud06c \U0001f3a4"),
             piped=lines("\u5185\u8535\u30ab\u30e1\u30e9".encode("cp932"), "\u30ab\u30e1\u30e9 \u4e2d".encode("cp932"),
                         SEPARATOR.encode(), b"??? ??")),
    Scenario("cp1251", video=(named("\u041a\u0430\u043c\u0435\u0440\u0430 HD"),),
             audio=(named("\u041c\u0438\u043a\u0440\u043e\u0444\u043e\u043d \u20ac"), named("\u4e2d \U0001f3a4")),
             locale=CP1251,
             shown=("\u041a\u0430\u043c\u0435\u0440\u0430 HD", SEPARATOR,
                    "\u041c\u0438\u043a\u0440\u043e\u0444\u043e\u043d \u20ac", "\u4e2d \U0001f3a4"),
             piped=lines(b"\xca\xe0\xec\xe5\xf0\xe0 HD", SEPARATOR.encode(), b"\xcc\xe8\xea\xf0\xee\xf4\xee\xed \x88",
                         b"? ??")),
    # A name is one line, and cannot drive the terminal or pass for another.
    Scenario("line_break_cannot_forge_lines", video=(named("Real\r\nForged\tTab"),),
             audio=(named("Mic\n" + SEPARATOR),), shown=("Real??Forged?Tab", SEPARATOR, "Mic?" + SEPARATOR)),
    Scenario("c1_and_bidirectional_controls",
             video=(named("A\x85B\x9b2JC\x9f"), named("Cam\u202eelif.exe\u202c"), named("\u2066x\u2069 \u202a\u202d")),
             shown=("A?B?2JC?", "Cam?elif.exe?", "?x? ??", SEPARATOR),
             piped=lines(b"A?B?2JC?", b"Cam?elif.exe?", b"?x? ??", SEPARATOR.encode())),
    Scenario("unpaired_surrogates", video=(named("A\ud800B\udc00C"), named("\udfa5\ud83c")),
             shown=("A?B?C", "??", SEPARATOR)),
]


def scenario(name):
    return next(scenario for scenario in SCENARIOS if scenario.name == name)


def other_wine_note():
    """What to say beside a failure where this Wine is not one the expected output was written for, or None."""
    if wine_version.name() in EXPECTED_WINES:
        return None
    return "the expected output was written for %s; this machine has %s" % (
        " and ".join(EXPECTED_WINES), wine_version.text() or "no Wine")


# A private PulseAudio server's devices, as Wine 8 with PulseAudio 16 and Wine
# 10 with PulseAudio 17 list them:
# - a waveIn device name holds at most 31 characters, so a longer description is cut;
# - besides one device per source, there is Wine's default device, which Wine 8
#   names "PulseAudio" and Wine 10 "PulseAudio Input" (EXPECTED_WINES);
# - the enumerator stores each device under a registry key named after it, and
#   lists the keys in the registry's order, case-insensitive by UTF-16 code
#   unit, not in the server's order;
# - two sources with the same description share that key: one line for both;
# - a tab or a line feed in a description reaches the program as it is;
# - Wine reads the names through the Unix locale's character set. Under a
#   locale that is not installed it drops the high bit of every byte:
#   "Micrófono" arrives as "MicrC3fono".
MICROPHONES = [
    "Null Microphone",
    "A description longer than thirty-one characters",
    "Micr\u00f3fono \u00dc",
    "\u9ea6\u514b\u98ce \u0416",
    "Tab\there",
    "Line\nfeed",
    "Twin",
    "Twin",
]
SPEAKERS = ["Speakers"]


def from_audio_server():
    """The listing of the devices above, in code page 1252, in the enumerator's
    order, as this machine's Wine gives it; None under a Wine it was not
    written for."""
    default_device = EXPECTED_WINES.get(wine_version.name())
    if default_device is None:
        return None
    return lines(SEPARATOR.encode(), b"A description longer than thirt", b"Line?feed", b"Micr\xf3fono \xdc",
                 b"Monitor of Speakers", b"Null Microphone", default_device.encode("ascii"), b"Tab?here", b"Twin",
                 # Code page 1252 has neither the Chinese characters nor the Cyrillic letter.
                 b"??? ?")


def audio_server_hints(output):
    """What a listing of the audio server's devices that is not the expected one may say of the cause."""
    hints = []
    if b"MicrC3fono" in output:
        hints.append("the names arrived mangled: Wine read them through a locale that is not installed")
    default_device = EXPECTED_WINES.get(wine_version.name(), "")
    if (default_device + "\r\n").encode("ascii") not in output:
        hints.append("Wine did not list the PulseAudio server's devices")
    return hints
