#!/usr/bin/env python3
"""Runs a Windows test program under Wine, in the locale that sets its ANSI code page.

The 64-bit program starts through the 64-bit loader. A 32-bit program runs only
where the kernel runs 32-bit code; under qemu-i386 it is skipped, with a message.

Run from the project root: python3 -m e2e.run_windows_tests --program EXE --prefix DIR --locale L.
Exit status: the test program's, or 77 when it cannot run here (a failure when CI=true,
unless the reason is the emulated 32-bit kernel).
"""

import os
import subprocess
import sys

from e2e import wine_support


def main():
    parser = wine_support.test_arguments(__doc__)
    parser.add_argument("--locale", required=True, help="en_US.UTF-8 gives code page 1252, ja_JP.UTF-8 932")
    options = parser.parse_args()

    reason = wine_support.missing_wine()
    if reason:
        return wine_support.skip_or_fail(reason)
    if not wine_support.is_64bit(options.program) and wine_support.emulated_32bit():
        print("SKIPPED: 32-bit programs run only under qemu-i386 here, a minute a process; "
              "the 64-bit build of the same tests runs instead")
        return wine_support.SKIP

    prefix = os.path.abspath(options.prefix)
    env = wine_support.environment(prefix, wine_support.no_audio_server(prefix), options.locale)
    with wine_support.wine_server(env):
        return subprocess.run([wine_support.loader(options.program), options.program], env=env,
                              stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
