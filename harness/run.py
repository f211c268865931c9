"""Runs a Windows GoogleTest program in the project's Wine prefix, as a Windows
console program is run: with a console of its own (standard input on a
pseudo-terminal), its standard output and error passed on, its exit status
returned. CTest runs the Windows tests through it (the test program's
CROSSCOMPILING_EMULATOR property):

    python3 -m harness.run --prefix DIR [--code-page N] [--timeout S] PROGRAM [ARGUMENT...]

A program that is not there is a usage error (exit status 2), before
anything is made. The prefix is created on first use, and its Wine server is
left up for the next run, unless the run only lists the cases
(--gtest_list_tests):
`python3 -c "from harness import wine; wine.end_server('DIR')"` ends it, as
CTest does once the last case has run; else it ends by itself half a minute
after the prefix's last process. A run killed just as its program starts its
console host may leave that host up, and the server with it: Wine 10's was
seen still waiting 90 s later. wine.end_server ends both. The code page is
the ANSI one the program runs in (harness/machine.py names a locale for
each), 1252 unless --code-page says otherwise (CTest gives each code page
a test program of its own). A program still running after the time limit is
killed, and the run fails with exit status 124. A run that ends before
GoogleTest's does fails with exit status 1, whatever the program's own, and
says how it ended, after how long, what Wine said, whether the prefix's
server was still the one kept up, and whether it was still up a few seconds
later (harness/evidence.py); a run that passed passes on its standard error
without Wine's own lines. A run of cases that ran none (a filter that names
no case of the program) fails with exit status 1, saying so. A run that
passed whole (or, listing the cases, reached GoogleTest's end) and whose
Wine process then died of a Unix signal is run once more where
harness/signal_deaths.py says that may be Wine's own exit crash, and says so
on standard error.
"""

import argparse
import os
import sys

from harness import evidence, folders, googletest, lock, machine, prefixes, signal_deaths, wine

TIMED_OUT = 124


def prefix_path(path):
    try:
        return folders.checked(path, prefixes.WHAT)
    except folders.Refused as refused:
        raise argparse.ArgumentTypeError(str(refused))


def program_path(path):
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("%s: no such file" % path)
    return path


def code_page(text):
    if not text.isdigit() or int(text) not in machine.LOCALES:
        raise argparse.ArgumentTypeError("%s: give one of %s" % (text, ", ".join(map(str, machine.LOCALES))))
    return int(text)


def run_case(program, arguments, env, timeout):
    """Runs the GoogleTest program with the arguments, once more where its
    Wine process died of a signal after a whole run; returns a googletest.Run.

    A run of cases (not a listing) that ran none passes GoogleTest's run: here
    it fails with exit status 1, saying so.
    """
    listing = "--gtest_list_tests" in arguments
    complete = (lambda run: run.finished) if listing else googletest.passed_whole
    result = signal_deaths.run(program, env, lambda: googletest.run(wine.command(program, arguments), env, timeout),
                               complete, lambda why: print("%s: %s" % (program, why), file=sys.stderr, flush=True))
    if not listing and result.returncode == 0 and googletest.ran_no_case(result):
        print("%s: no case ran (GoogleTest: \"Running 0 tests\"), with %s: no case of the program matches, in the "
              "code page it ran in" % (program, " ".join(arguments) or "no arguments"), file=sys.stderr, flush=True)
        return result._replace(returncode=1)
    return result


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness.run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True, type=prefix_path)
    parser.add_argument("--code-page", type=code_page, default=1252)
    parser.add_argument("--timeout", type=float, default=300)
    # Checked here, so that a wrong path is a usage error before any prefix
    # is made or server started for it.
    parser.add_argument("program", type=program_path)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    problem = wine.missing()
    if problem:
        sys.exit(problem)
    try:
        prefixes.create(options.prefix)
    except folders.Refused as refused:
        sys.exit("--prefix: %s" % refused)
    env = wine.registered_only(options.prefix, machine.LOCALES[options.code_page])
    # Listing the cases, as CTest does to find them, is no case: no fixture
    # ends a server left up for it.
    listing = "--gtest_list_tests" in options.arguments
    with lock.exclusive(options.prefix):
        wine.keep_server(env)
        try:
            result = run_case(options.program, options.arguments, env, options.timeout)
            # Read before the server is ended, as the run left it; a run
            # killed for its time is the harness's doing, and says so below.
            stopped = (None if result.finished or result.timed_out
                       else googletest.stopped_short(options.program, result, options.prefix))
        finally:
            if listing:
                wine.stop_server(env)
    sys.stdout.buffer.write(result.stdout)
    # Wine's lines of a run that passed are those of every run; a run that
    # ended early shows them in its report below.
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
