"""CTest's emulator for the Windows tests: runs a GoogleTest program in a Wine
prefix with a console of its own, holding the prefix in use, its standard
output and error passed on:

    python3 -m commands.run_windows_test --prefix DIR [--code-page N] [--timeout S] PROGRAM [ARGUMENT...]

A program that is not there is a usage error (2) before anything is made.
The code page is the ANSI one the program runs in (1252 by default). The
exit status is the program's (128 and the signal's number for a signal),
but 124 where it ran past the time limit, and 1 where it ended before
GoogleTest's run did or ran no case. A failure's report gives the program's
own exit status and time, why the run failed, and how to run it again.
"""

import argparse
import os
import sys

from commands import existing_file, say
from expected import scenarios
from harness import environments, googletest, machine, prefixes, report

TIMED_OUT = 124


def code_page(text):
    if not text.isdigit() or int(text) not in machine.LOCALES:
        raise argparse.ArgumentTypeError("%s: give one of %s" % (text, ", ".join(map(str, machine.LOCALES))))
    return int(text)


def run_case(program, arguments, env, timeout):
    """Runs the GoogleTest program with the arguments; returns its Run and
    why it fails though its own exit status may be 0, or None."""
    result, finished = googletest.run(program, arguments, env, timeout)
    return result, googletest.why_failed(result, finished, arguments)


def exit_status(result, why):
    if result.timed_out:
        return TIMED_OUT
    if why:
        return 1
    return 128 - result.returncode if result.returncode < 0 else result.returncode


def main():
    parser = argparse.ArgumentParser(prog="python3 -m commands.run_windows_test",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--code-page", type=code_page, default=1252)
    parser.add_argument("--timeout", type=float, default=300)
    # Checked here, so that a wrong path is a usage error before any prefix
    # is made or server started for it.
    parser.add_argument("program", type=existing_file)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    try:
        prefixes.usable_path(options.prefix)
    except prefixes.Refused as refused:
        sys.exit("--prefix: %s" % refused)
    problem = machine.missing("wine")
    if problem:
        sys.exit(problem)
    prefixes.create(options.prefix)
    env = environments.registered_only(options.prefix, machine.LOCALES[options.code_page])
    with prefixes.in_use(options.prefix):
        result, why = run_case(os.path.abspath(options.program), options.arguments, env, options.timeout)
    sys.stdout.buffer.write(result.stdout)
    status = exit_status(result, why)
    # Wine's lines of a run that passed say nothing of it; one that failed
    # shows them in its report below.
    sys.stderr.buffer.write(result.stderr_without_wine_lines)
    sys.stderr.flush()
    if status != 0:
        note = scenarios.other_wine_note()
        if note:
            say("%s: %s" % (options.program, note))
        say(report.describe("%s failed" % options.program, result, why=why))
    return status


if __name__ == "__main__":
    sys.exit(main())
