"""Where this machine keeps what the harness runs, which locale gives each
ANSI code page, and which of the tools a run needs are missing."""

import os
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"

# Wine takes its ANSI code page from the locale's name, and reads names from
# the audio server and draws a console through the locale's character set,
# which must be installed (setup.sh installs these).
LOCALES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8", 1251: "ru_RU.UTF-8"}


def missing(*tools):
    """Why one of the tools cannot run here ("wine" for Wine's loaders and
    server, else a command's name), or None."""
    for tool in tools:
        if tool == "wine":
            absent = next((path for path in (WINE64, WINESERVER) if not os.path.exists(path)), None)
        else:
            absent = None if shutil.which(tool) else tool
        if absent:
            return "%s is missing: run scripts/setup.sh" % ("Wine (%s)" % absent if tool == "wine" else absent)
    return None
