"""Runs a Windows GoogleTest program in a Wine prefix, as a Windows console
program is run: with a console of its own (standard input on a
pseudo-terminal), its standard output and error passed on, its exit status
returned. CTest runs the Windows tests through it (the test program's
CROSSCOMPILING_EMULATOR property), side by side in the build's prefix, which
it holds in use while it runs (harness.prefixes.in_use):

    python3 -m commands.run_windows_test --prefix DIR [--code-page N] [--timeout S] PROGRAM [ARGUMENT...]

A program that is not there is a usage error (exit status 2), before
anything is made. The prefix is made on first use; a run uses the prefix's
Wine server that is up (CTest's set-up starts one), or one that Wine starts
for it. The code page is the ANSI one the program runs in (1252 unless
--code-page says otherwise). A program still running after the time limit
is killed, and the run fails with exit status 124. A run that ends before
GoogleTest's does fails with exit status 1, whatever the program's own, and
a run of cases that ran none (a filter that names no case of the program)
fails with exit status 1. Each failure says what happened and how to run the
program again by hand; a run that passed passes on its standard error
without Wine's own lines.
"""

import argparse
import dataclasses
import os
import sys

from harness import googletest, machine, prefixes, report, wine

TIMED_OUT = 124


def program_path(path):
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("%s: no such file" % path)
    return path


def code_page(text):
    if not text.isdigit() or int(text) not in machine.LOCALES:
        raise argparse.ArgumentTypeError("%s: give one of %s" % (text, ", ".join(map(str, machine.LOCALES))))
    return int(text)


def say(text):
    print(text, file=sys.stderr, flush=True)


def run_case(program, arguments, env, timeout):
    """Runs the GoogleTest program with the arguments; returns its Run, with
    exit status 1 where a run of cases (not a listing) ran none, saying so,
    and whether GoogleTest reached its end."""
    result, finished = googletest.run(program, arguments, env, timeout)
    if "--gtest_list_tests" not in arguments and result.returncode == 0 and googletest.ran_no_case(result):
        say("%s: no case ran (GoogleTest: \"Running 0 tests\"), with %s: no case of the program matches, in the "
            "code page it ran in" % (program, " ".join(arguments) or "no arguments"))
        return dataclasses.replace(result, returncode=1), finished
    return result, finished


def main():
    parser = argparse.ArgumentParser(prog="python3 -m commands.run_windows_test",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--code-page", type=code_page, default=1252)
    parser.add_argument("--timeout", type=float, default=300)
    # Checked here, so that a wrong path is a usage error before any prefix
    # is made or server started for it.
    parser.add_argument("program", type=program_path)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    try:
        prefixes.usable_path(options.prefix)
    except prefixes.Refused as refused:
        sys.exit("--prefix: %s" % refused)
    problem = wine.missing_reason()
    if problem:
        sys.exit(problem)
    prefixes.create(options.prefix)
    env = wine.registered_only(os.path.abspath(options.prefix), machine.LOCALES[options.code_page])
    with prefixes.in_use(options.prefix):
        result, finished = run_case(os.path.abspath(options.program), options.arguments, env, options.timeout)
    sys.stdout.buffer.write(result.output)
    passed = result.returncode == 0 and finished and not result.timed_out
    # Wine's lines of a run that passed say nothing of it; one that failed
    # shows them in its report below.
    sys.stderr.buffer.write(result.stderr_without_wine_lines)
    sys.stderr.flush()
    if passed:
        sys.exit(0)
    note = wine.other_version_note()
    if note:
        say("%s: %s" % (options.program, note))
    if not finished and not result.timed_out:
        say(googletest.ended_early(options.program, result))
        sys.exit(1)
    say(report.describe("%s failed" % options.program, result))
    sys.exit(TIMED_OUT if result.timed_out else result.returncode)


if __name__ == "__main__":
    main()
