"""A GoogleTest program run under Wine with a console of its own, and whether
the run reached its end.

A Wine process can end half-way through its run with an exit status that
says nothing of it. GoogleTest removes the file that TEST_PREMATURE_EXIT_FILE
names when a run ends; made before the process starts, a file still there
afterwards shows that the run never got there. The run keeps Wine's error
channel on (harness/evidence.py), so that one that ends early shows what
Wine said.
"""

import collections
import os
import tempfile

from harness import evidence, terminal, wine

# A terminal.Run, whether GoogleTest reached the end of its run, and how many
# seconds it took.
Run = collections.namedtuple("Run", terminal.Run._fields + ("finished", "seconds"))


def run(arguments, env, timeout, input_on_terminal=True):
    """Runs the command (a Wine command of a GoogleTest program) with its
    report in a file, and standard input on a pseudo-terminal, which gives it
    a console, unless not `input_on_terminal`.

    Returns a Run.
    """
    with tempfile.TemporaryDirectory() as directory:
        unfinished = os.path.join(directory, "unfinished")
        open(unfinished, "w").close()
        run_env = dict(env, TEST_PREMATURE_EXIT_FILE=wine.windows_path(unfinished), WINEDEBUG=evidence.ERRORS_ON)
        result, seconds = evidence.timed(lambda: terminal.run(
            arguments, run_env, output_on_terminal=False, input_on_terminal=input_on_terminal, timeout=timeout))
        return Run(*result, finished=not os.path.exists(unfinished), seconds=seconds)


def ran_no_case(run):
    """Whether the run ran no case: GoogleTest runs none where its filter
    names none of the program's, and reports that run as passed."""
    return b"[==========] Running 0 tests from " in run.stdout


def stopped_short(program, run):
    """Says that the run ended before GoogleTest's did, how, and what Wine said."""
    return evidence.report("%s ended before its test run did" % program, run.returncode, run.seconds, run.stdout,
                           None, run.stderr)
