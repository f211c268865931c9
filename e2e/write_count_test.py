#!/usr/bin/env python3
"""Counts the writes that reach standard output: one per line, whatever it is.

The 64-bit program runs under strace with standard output on /dev/null (a
character device, as a console is) and on a pseudo-terminal, which Wine makes
the program's console. Every line shorter than the program's 4,096-byte
output buffer, the separator included, must leave in one write. The run
time gives a character device no buffer of its own; without the program's,
every character of a name was a write.

Run from the project root: python3 -m e2e.write_count_test --program EXE --prefix DIR.
Exit status: 0 passed, 1 failed, 77 Wine or strace is missing (a failure when CI=true).
"""

import os
import pty
import re
import subprocess
import sys
import tempfile
import tty

from e2e import wine_support

VIDEO = [{"FriendlyName": "Integrated Camera"}, {"FriendlyName": "Cam\u00e9ra \u20ac \u00ff"}, {"FriendlyName": ""}]
AUDIO = [{"FriendlyName": "Microphone (USB Audio Device)"}]
LINES = len(VIDEO) + 1 + len(AUDIO)


def writes_to(env, program, stdout, path, workdir):
    """The write calls, by any process of the run, to the file at `path`."""
    log = os.path.join(workdir, "strace.log")
    subprocess.run(["strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64,pwritev", "-o", log,
                    wine_support.WINE64, program], env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                   stderr=subprocess.DEVNULL, check=True)
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % re.escape(path))
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]


def main():
    options = wine_support.test_arguments(__doc__).parse_args()
    reason = wine_support.missing_wine(("strace", "package strace"))
    if reason:
        return wine_support.skip_or_fail(reason)

    prefix = os.path.abspath(options.prefix)
    env = wine_support.environment(prefix, wine_support.no_audio_server(prefix))
    failed = 0
    with wine_support.wine_server(env), tempfile.TemporaryDirectory(dir=os.path.dirname(prefix)) as workdir:
        wine_support.register(env, os.path.join(workdir, "devices.reg"), VIDEO, AUDIO)
        master, terminal = pty.openpty()
        tty.setraw(terminal)
        with open(os.devnull, "wb") as null:
            runs = [("/dev/null", null, os.devnull), ("a pseudo-terminal", terminal, os.ttyname(terminal))]
            for where, stdout, path in runs:
                writes = writes_to(env, options.program, stdout, path, workdir)
                ok = len(writes) == LINES
                failed += not ok
                print("%-20s %d writes for %d lines: %s" % (where, len(writes), LINES, "ok" if ok else "FAIL"))
                if not ok:
                    print("    " + "\n    ".join(writes[:20]))
        os.close(terminal)
        os.close(master)
    print("%d passed, %d failed" % (len(runs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
