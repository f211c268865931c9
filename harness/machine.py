"""What this machine is, worked out afresh by every process that asks: where the harness
keeps its Wine prefixes, where Wine is and which version it is, whether 32-bit
code runs only under qemu-i386, which Wines the expected output was written
for, and which locale gives each ANSI code page.

CMake asks here at every configure (cmake/wine-tests.cmake), setup.sh for
the locales to install and the Wine loader whose start shows whether the
kernel runs 32-bit code; the harness, the test command, pytest and CTest's
cases read it directly:

    python3 -m harness.machine cmake [release]   the CMake variables
    python3 -m harness.machine locales           one locale a line
    python3 -m harness.machine wine32-loader     Wine's 32-bit loader
"""

import functools
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The harness's working state: Wine prefixes, audio servers, copies of the
# source, pytest's cache. It is kept apart from build/, whose folders are the
# presets' own (build/<preset>/), so that no preset can take its place.
WORK = os.path.join(ROOT, "work")
# The Wine prefix the Windows programs' tests share, and the release tests'
# own, so that they can run beside those of a Windows program.
WINE_TESTS = os.path.join(WORK, "wine-tests")
PREFIX = os.path.join(WINE_TESTS, "prefix")
RELEASE_PREFIX = os.path.join(WINE_TESTS, "release-prefix")
# The run command's, kept from one run to the next.
RUN_PREFIX = os.path.join(WORK, "wine-run", "prefix")

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"

# The Wines the expected output was written against, with the name each gives
# its default audio device: Debian 12's, with PulseAudio 16, and Debian 13's,
# with PulseAudio 17. Another Wine may draw a console, name the audio
# server's devices or convert text otherwise.
EXPECTED_WINES = {"wine-8.0": "PulseAudio", "wine-10.0": "PulseAudio Input"}

# Wine takes its ANSI code page from the locale's name, and reads names from
# the audio server and draws a console through the locale's character set,
# which must be installed (setup.sh installs these).
LOCALES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8", 1251: "ru_RU.UTF-8"}

# ON or OFF decides how 32-bit code is taken to run; AUTO, or nothing, asks
# the kernel. CMake's option of the same name hands its value on through this
# variable, so that one spelling reaches the builds, the run command and pytest.
EMULATION_OVERRIDE = "LIST_CAPTURE_DEVICES_EMULATED_32BIT"
QEMU_I386 = "/proc/sys/fs/binfmt_misc/qemu-i386"


def emulated_32bit():
    """True where 32-bit programs run only through qemu-i386 (several seconds a process).

    A registered qemu-i386 takes every i386 program, whatever the kernel
    could run itself.
    """
    said = os.environ.get(EMULATION_OVERRIDE, "AUTO").upper()
    if said in ("ON", "1"):
        return True
    if said in ("OFF", "0"):
        return False
    if said != "AUTO":
        raise ValueError("%s=%s: give ON, OFF or AUTO" % (EMULATION_OVERRIDE, os.environ[EMULATION_OVERRIDE]))
    try:
        with open(QEMU_I386) as entry:
            return entry.readline().strip() == "enabled"
    except OSError:
        return False


@functools.lru_cache(maxsize=None)
def wine_version_text():
    """What this machine's Wine says of its version ("wine-8.0 (Debian 8.0~repack-4)"), or ""."""
    if not os.path.exists(WINE64):
        return ""
    return subprocess.run([WINE64, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def wine_version():
    """This machine's Wine version as EXPECTED_WINES names them ("wine-8.0"), or ""."""
    return wine_version_text().partition(" ")[0]


def cmake_variables(release):
    """The CMake code that sets what the Wine tests of a build need to know."""
    def quoted(value):
        return "[==[%s]==]" % value
    values = {
        "wine_prefix": RELEASE_PREFIX if release else PREFIX,
        "emulated_32bit": "ON" if emulated_32bit() else "OFF",
    }
    return "".join("set(%s %s)\n" % (name, quoted(value)) for name, value in values.items())


def main(arguments):
    if arguments in (["cmake"], ["cmake", "release"]):
        print(cmake_variables(release=len(arguments) == 2), end="")
    elif arguments == ["locales"]:
        print("\n".join(LOCALES.values()))
    elif arguments == ["wine32-loader"]:
        print(WINE32)
    else:
        sys.exit(__doc__.split("\n\n")[-1])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except ValueError as error:
        sys.exit("python3 -m harness.machine: %s" % error)
