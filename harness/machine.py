"""What this machine is: where Wine is, how it is started and which version
it is, which Wines the expected output was written for, and which locale
gives each ANSI code page.

setup.sh asks here for the locales to install and the Wine loader whose
start shows whether the kernel runs 32-bit code; the harness, pytest and
CTest's cases read it directly:

    python3 -m harness.machine locales           one locale a line
    python3 -m harness.machine wine32-loader     Wine's 32-bit loader
"""

import functools
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"

# Debian's Wine ships no preloader, so Wine reserves Windows' fixed address
# ranges only after the C library has made the loader's heap. Debian 12's
# wine64 is linked at 0x7d000000, and kernels from about 6.9 on start a 64-bit
# process's heap anywhere in the GB above it: now and then over 0x7ffe0000,
# Windows' shared user data page, and Wine then says "failed to map the shared
# user data: c0000018" and exits with status 1 before the program runs (in its
# console host, the program starts without a console): on kernel 7.3, 18 of
# 120,000 starts of wine64. Under setarch -R, whose personality
# (ADDR_NO_RANDOMIZE) every process Wine starts inherits, the heap always
# begins right after the loader, at 0x7d005000: none of 120,000 starts. It is
# the process's own setting, not the machine's (no sysctl).
FIXED_LAYOUT = ("setarch", "-R")


def started(arguments):
    """The command that starts `arguments`, a command of Wine's, with the fixed layout."""
    return list(FIXED_LAYOUT) + list(arguments)


# The Wines the expected output was written against, with the name each gives
# its default audio device: Debian 12's, with PulseAudio 16, and Debian 13's,
# with PulseAudio 17. Another Wine may draw a console, name the audio
# server's devices or convert text otherwise.
EXPECTED_WINES = {"wine-8.0": "PulseAudio", "wine-10.0": "PulseAudio Input"}

# The Wines whose 32-bit processes are known to die of SIGSEGV as they exit,
# after the program's whole output (harness/signal_deaths.py). Debian 13's
# Wine 10, where MMDevAPI's notification thread is still starting: on a
# kernel that runs 32-bit code natively, in 23 of 1,000 console listings of
# registered devices with MMDevAPI on and both cores busy (e2e/stress.py),
# and in none of 1,000 with it off; never a 64-bit process, nor in 1,980
# runs under qemu-i386 10. Debian 12's Wine 8, whose MMDevAPI starts no such
# thread without an audio driver: once, after the whole listing of a real
# audio server's devices by the 32-bit release program, in 26 test commands
# on such a kernel; what it died of there is not traced.
EXIT_CRASH_WINES = {"wine-8.0", "wine-10.0"}

# Wine takes its ANSI code page from the locale's name, and reads names from
# the audio server and draws a console through the locale's character set,
# which must be installed (setup.sh installs these).
LOCALES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8", 1251: "ru_RU.UTF-8"}


@functools.lru_cache(maxsize=None)
def wine_version_text():
    """What this machine's Wine says of its version ("wine-8.0 (Debian 8.0~repack-4)"), or ""."""
    if not os.path.exists(WINE64):
        return ""
    return subprocess.run(started([WINE64, "--version"]), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def wine_version():
    """This machine's Wine version as EXPECTED_WINES names them ("wine-8.0"), or ""."""
    return wine_version_text().partition(" ")[0]


def main(arguments):
    if arguments == ["locales"]:
        print("\n".join(LOCALES.values()))
    elif arguments == ["wine32-loader"]:
        print(WINE32)
    else:
        sys.exit(__doc__.split("\n\n")[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
