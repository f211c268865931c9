"""Device registrations and the exact output the Windows program must give for them.

A device is a dict of its registry values: text (any UTF-16 code units, line breaks
included) or an int, which is stored as a REG_DWORD. Devices are registered in list
order under keys that sort in that order, which is the order the system enumerates.
Expected output is raw bytes: ANSI code-page text and CRLF line ends.
"""

SEPARATOR = b"-" * 43 + b"\r\n"

CP1252 = "en_US.UTF-8"
CP932 = "ja_JP.UTF-8"
CP1251 = "ru_RU.UTF-8"


def scenario(name, video=(), audio=(), locale=CP1252, arguments=(), output=None, status=0,
             stdout="pipe", also_32bit=False):
    return {
        "name": name, "video": list(video), "audio": list(audio), "locale": locale,
        "arguments": list(arguments), "output": output, "status": status, "stdout": stdout,
        "also_32bit": also_32bit,
    }


def named(friendly_name):
    return {"FriendlyName": friendly_name}


SCENARIOS = [
    scenario("no_devices", output=SEPARATOR),
    scenario("only_video", video=[named("Zulu Cam"), named("Alpha Cam")],
             output=b"Zulu Cam\r\nAlpha Cam\r\n" + SEPARATOR),
    scenario("only_audio", audio=[named("Line In")], output=SEPARATOR + b"Line In\r\n"),
    scenario("both_in_enumeration_order",
             video=[named("Zulu Cam"), named("Alpha Cam")], audio=[named("Mic B"), named("Mic A")],
             output=b"Zulu Cam\r\nAlpha Cam\r\n" + SEPARATOR + b"Mic B\r\nMic A\r\n", also_32bit=True),
    scenario("description_over_friendly_name",
             video=[{"FriendlyName": "USB Video Device", "Description": "Front camera"}],
             output=b"Front camera\r\n" + SEPARATOR),
    scenario("friendly_name_alone", audio=[{"FriendlyName": "Microphone (USB)"}],
             output=SEPARATOR + b"Microphone (USB)\r\n"),
    scenario("neither_property_skipped", video=[named("Before"), {}, named("After")],
             output=b"Before\r\nAfter\r\n" + SEPARATOR),
    scenario("number_as_description",
             video=[{"FriendlyName": "Webcam", "Description": 7}, {"Description": 8}, named("Next")],
             output=b"Webcam\r\nNext\r\n" + SEPARATOR),
    scenario("empty_name", video=[named(""), named("Next")], output=b"\r\nNext\r\n" + SEPARATOR),
    scenario("cp1252_upper_half", video=[named("\u20ac \u0178 Cam\u00e9ra \u00ff")],
             output=b"\x80 \x9f Cam\xe9ra \xff\r\n" + SEPARATOR, also_32bit=True),
    # What code page 1252 lacks is written as the system's conversion gives it.
    scenario("outside_cp1252", video=[named("\u4e2d \u0416 \u0100")], output=b"? ? A\r\n" + SEPARATOR),
    scenario("cp932_double_byte", video=[named("\u30ab\u30e1\u30e9 \u4e2d")], locale=CP932,
             output="\u30ab\u30e1\u30e9 \u4e2d".encode("cp932") + b"\r\n" + SEPARATOR),
    scenario("cp1251", audio=[named("\u041a\u0430\u043c\u0435\u0440\u0430 \u20ac")], locale=CP1251,
             output=SEPARATOR + b"\xca\xe0\xec\xe5\xf0\xe0 \x88\r\n"),
    scenario("line_break_cannot_forge_lines", video=[named("Real\r\nForged\tTab")],
             audio=[named("Mic\n" + "-" * 43)],
             output=b"Real??Forged?Tab\r\n" + SEPARATOR + b"Mic?" + b"-" * 43 + b"\r\n"),
    scenario("arguments_ignored", video=[named("Cam")], arguments=["--help", "/?", "-list", ""],
             output=b"Cam\r\n" + SEPARATOR),
    scenario("disk_full", video=[named("Cam")], audio=[named("Mic")], stdout="/dev/full", status=1),
]
