"""What this machine is: where Wine is, which Wines the expected output was
written for and which die as they exit, and which locale gives each ANSI
code page."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"

# The Wines the expected output was written against, with the name each gives
# its default audio device: Debian 12's, with PulseAudio 16, and Debian 13's,
# with PulseAudio 17. Another Wine may draw a console, name the audio
# server's devices or convert text otherwise.
EXPECTED_WINES = {"wine-8.0": "PulseAudio", "wine-10.0": "PulseAudio Input"}

# The Wines whose 32-bit processes may die of a signal as they exit, after
# the program's whole output, with MMDevAPI on (harness/exit_crash.py).
EXIT_CRASH_WINES = {"wine-8.0", "wine-10.0"}

# Wine takes its ANSI code page from the locale's name, and reads names from
# the audio server and draws a console through the locale's character set,
# which must be installed (setup.sh installs these).
LOCALES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8", 1251: "ru_RU.UTF-8"}
