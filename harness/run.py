"""Runs a Windows GoogleTest program in a Wine prefix, as a Windows console
program is run: with a console of its own (standard input on a
pseudo-terminal), its standard output and error passed on, its exit status
returned. CTest runs the Windows tests through it (the test program's
CROSSCOMPILING_EMULATOR property), side by side in the build's prefix, which
it holds in use while it runs (harness.prefixes.in_use):

    python3 -m harness.run --prefix DIR [--code-page N] [--timeout S] PROGRAM [ARGUMENT...]

A program that is not there is a usage error (exit status 2), before
anything is made. The prefix is made on first use (harness.prefixes); a run
uses the prefix's Wine server that is up, as CTest's wine_prefix fixture
keeps one up, or one that Wine starts for it. The code page is the
ANSI one the program runs in (harness/machine.py names a locale for each),
1252 unless --code-page says otherwise (CTest gives each code page a test
program of its own). A program still running after the time limit is
killed, and the run fails with exit status 124. A run that ends before
GoogleTest's does fails with exit status 1, whatever the program's own, and
says how it ended, after how long, what it wrote and what Wine said
(harness/evidence.py); a run that passed passes on its standard error
without Wine's own lines. A run of cases that ran none (a filter that names
no case of the program) fails with exit status 1, saying so.
"""

import argparse
import os
import sys

from harness import evidence, googletest, machine, prefixes, wine

TIMED_OUT = 124


def program_path(path):
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("%s: no such file" % path)
    return path


def code_page(text):
    if not text.isdigit() or int(text) not in machine.LOCALES:
        raise argparse.ArgumentTypeError("%s: give one of %s" % (text, ", ".join(map(str, machine.LOCALES))))
    return int(text)


def run_case(program, arguments, env, timeout):
    """Runs the GoogleTest program with the arguments; returns a googletest.Run.

    A run of cases (not a listing) that ran none passes GoogleTest's run: here
    it fails with exit status 1, saying so.
    """
    result = googletest.run(wine.command(program, arguments), env, timeout)
    if "--gtest_list_tests" not in arguments and result.returncode == 0 and googletest.ran_no_case(result):
        print("%s: no case ran (GoogleTest: \"Running 0 tests\"), with %s: no case of the program matches, in the "
              "code page it ran in" % (program, " ".join(arguments) or "no arguments"), file=sys.stderr, flush=True)
        return result._replace(returncode=1)
    return result


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness.run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--code-page", type=code_page, default=1252)
    parser.add_argument("--timeout", type=float, default=300)
    # Checked here, so that a wrong path is a usage error before any prefix
    # is made or server started for it.
    parser.add_argument("program", type=program_path)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    try:
        prefixes.checked(options.prefix)
    except prefixes.Refused as refused:
        sys.exit("--prefix: %s" % refused)
    problem = wine.missing()
    if problem:
        sys.exit(problem)
    prefixes.create(options.prefix)
    env = wine.registered_only(os.path.abspath(options.prefix), machine.LOCALES[options.code_page])
    with prefixes.in_use(options.prefix):
        result = run_case(options.program, options.arguments, env, options.timeout)
    stopped = None if result.finished or result.timed_out else googletest.stopped_short(options.program, result)
    sys.stdout.buffer.write(result.stdout)
    # Wine's lines of a run that passed say nothing of it; a run that ended
    # early shows them in its report below.
    passed = result.returncode == 0 and result.finished and not result.timed_out
    sys.stderr.buffer.write(evidence.without_wine_lines(result.stderr) if passed or stopped else result.stderr)
    if result.returncode != 0 or result.timed_out or not result.finished:
        note = wine.other_version()
        if note:
            print("%s: %s" % (options.program, note), file=sys.stderr)
    if result.timed_out:
        print("%s: killed after %g s" % (options.program, options.timeout), file=sys.stderr)
        sys.exit(TIMED_OUT)
    if stopped:
        print(stopped, file=sys.stderr)
        sys.exit(1)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
