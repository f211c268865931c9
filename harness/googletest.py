"""A GoogleTest program run under Wine with a console of its own, and whether
the run reached its end.

A Wine process can end half-way through its run with an exit status that
says nothing of it. GoogleTest removes the file that TEST_PREMATURE_EXIT_FILE
names when a run ends; made before the process starts, a file still there
afterwards shows that the run never got there. The run keeps Wine's error
channel on, so that one that ends early shows what Wine said.
"""

import os
import tempfile

from harness import report, wine


def run(program, arguments, env, timeout, input_on_terminal=True):
    """Runs the GoogleTest program with its report in a file, and standard
    input on a pseudo-terminal, which gives it a console, unless not
    `input_on_terminal`. Returns its wine.Run and whether GoogleTest reached
    the end of its run."""
    with tempfile.TemporaryDirectory() as directory:
        unfinished = os.path.join(directory, "unfinished")
        open(unfinished, "w").close()
        run_env = dict(env, TEST_PREMATURE_EXIT_FILE=wine.windows_path(unfinished), WINEDEBUG=wine.ERRORS_ON)
        result = wine.run(program, arguments, run_env, stdout=os.path.join(directory, "report"),
                          input_on_terminal=input_on_terminal, timeout=timeout)
        return result, not os.path.exists(unfinished)


def ran_no_case(run):
    """Whether the run ran no case: GoogleTest runs none where its filter
    names none of the program's, and reports that run as passed."""
    return b"[==========] Running 0 tests from " in run.output


def ended_early(program, run):
    """Says that the run ended before GoogleTest's did, how, what Wine said, and how to run it again."""
    return report.describe("%s ended before its test run did" % program, run)
