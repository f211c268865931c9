"""Runs a Windows GoogleTest program in the project's Wine prefix, as a Windows
console program is run: with a console of its own (standard input on a
pseudo-terminal), its standard output and error passed on, its exit status
returned. CTest runs the Windows tests through it (the test program's
CROSSCOMPILING_EMULATOR property):

    python3 -m harness.run --prefix DIR [--locale NAME] [--timeout S] PROGRAM [ARGUMENT...]

The prefix is created on first use, and its Wine server is left up for the
next run, unless the run only lists the cases (--gtest_list_tests):
`python3 -c "from harness import wine; wine.end_server('DIR')"` ends it, as
CTest does once the last case has run. The locale sets the ANSI code page:
C.UTF-8 gives 1252, ja_JP.UTF-8 932. A program still running after the time
limit is killed, and the run fails with exit status 124. A run that ends
before GoogleTest's does fails with exit status 1, whatever the program's
own.
"""

import argparse
import os
import sys

from harness import googletest, wine

TIMED_OUT = 124


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness.run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--locale", default="C.UTF-8")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    problem = wine.missing()
    if problem:
        sys.exit(problem)
    prefix = os.path.abspath(options.prefix)
    wine.create_prefix(prefix)
    env = wine.environment(prefix, wine.no_audio_server(prefix), options.locale)
    # Listing the cases, as CTest does to find them, is no case: no fixture
    # ends a server left up for it.
    listing = "--gtest_list_tests" in options.arguments
    with wine.exclusive(prefix):
        wine.keep_server(env)
        try:
            result, finished = googletest.run(wine.command(options.program, options.arguments), env, options.timeout)
        finally:
            if listing:
                wine.stop_server(env)
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    if result.returncode != 0 or result.timed_out or not finished:
        note = wine.other_version()
        if note:
            print("%s: %s" % (options.program, note), file=sys.stderr)
    if result.timed_out:
        print("%s: killed after %g s" % (options.program, options.timeout), file=sys.stderr)
        sys.exit(TIMED_OUT)
    if not finished:
        print("%s: %s" % (options.program, googletest.STOPPED_SHORT % result.returncode), file=sys.stderr)
        sys.exit(1)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
