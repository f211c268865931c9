#!/usr/bin/env python3
"""Lists microphones that come from a real PulseAudio server, through Wine's whole chain.

A private PulseAudio server offers sources whose descriptions this test chooses. Wine's
audio driver reads them from the server, its MMDevAPI and waveIn layer turn them into
waveIn devices, and the system device enumerator registers each waveIn device in the
audio input category when the program enumerates it: no registry key is written by hand.
The program's standard output and exit status are compared byte for byte.

What Wine does on that path, as observed with Wine 8 and PulseAudio 16:
- A waveIn device name holds at most 31 characters, so a longer description is cut.
- Besides one device per source, there is a "PulseAudio" device: Wine's default device.
- The enumerator stores each device under a registry key named after the device, and
  lists the keys in the registry's order, case-insensitive by UTF-16 code unit, not in
  the server's order.
- Two sources with the same description share that key: one line for both.
- A tab or a line feed in a description reaches the program as it is.
- Wine reads the names through the Unix locale's character set. Under a locale that is
  not installed it drops the high bit of every byte: "Micrófono" arrives as "MicrC3fono".

Run from the project root: python3 -m e2e.real_audio_test --program EXE --prefix DIR.
Exit status: 0 passed, 1 failed, 77 Wine or PulseAudio is missing (a failure when CI=true).
"""

import os
import sys
import time

from e2e import wine_support

SEPARATOR = b"-" * 43 + b"\r\n"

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

# Code page 1252, CR LF line ends, in the enumerator's order.
EXPECTED = SEPARATOR + b"".join(line + b"\r\n" for line in [
    b"A description longer than thirt",
    b"Line?feed",
    b"Micr\xf3fono \xdc",
    b"Monitor of Speakers",
    b"Null Microphone",
    b"PulseAudio",
    b"Tab?here",
    b"Twin",
    # Code page 1252 has neither the Chinese characters nor the Cyrillic letter.
    b"??? ?",
])


def problems_of(result):
    problems = []
    if b"MicrC3fono" in result.stdout:
        problems.append("the names arrived mangled: Wine read them through a locale that is not installed")
    if b"PulseAudio\r\n" not in result.stdout:
        problems.append("Wine did not list the PulseAudio server's devices")
    if result.stdout != EXPECTED:
        problems.append("output %r, expected %r" % (result.stdout, EXPECTED))
    if result.returncode != 0:
        problems.append("exit status %d, expected 0" % result.returncode)
    if problems and result.stderr:
        problems.append("standard error: %s" % result.stderr.decode(errors="replace").strip())
    return problems


def main():
    options = wine_support.test_arguments(__doc__).parse_args()
    reason = wine_support.missing_wine(("pulseaudio", "packages pulseaudio, pulseaudio-utils"))
    if reason:
        return wine_support.skip_or_fail(reason)

    prefix = os.path.abspath(options.prefix)
    work = os.path.join(os.path.dirname(prefix), "audio-server-%d" % os.getpid())
    began = time.monotonic()
    with wine_support.audio_server(work, MICROPHONES, SPEAKERS) as address:
        env = wine_support.environment(prefix, address)
        with wine_support.wine_server(env):
            # Only the server's devices: none registered by hand.
            wine_support.register(env, os.path.join(work, "none.reg"))
            problems = problems_of(wine_support.run(env, options.program))
    print("real audio server, %s: %s (%.1f s)"
          % (os.path.basename(options.program), "FAIL" if problems else "ok", time.monotonic() - began))
    for problem in problems:
        print("    " + problem)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
