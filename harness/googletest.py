"""A GoogleTest program run under Wine with a console of its own, and whether
the run reached its end.

A Wine process can end with exit status 0 half-way through its run: when its
Wine server goes, or its console host does. GoogleTest removes the file that
TEST_PREMATURE_EXIT_FILE names when a run ends; made before the process
starts, a file still there afterwards shows that the run never got there.
"""

import collections
import os
import tempfile

from harness import terminal, wine

# A terminal.Run, and whether GoogleTest reached the end of its run.
Run = collections.namedtuple("Run", terminal.Run._fields + ("finished",))

STOPPED_SHORT = ("ended before its test run did, with exit status %d: under Wine, its server or its console host "
                 "went away")


def run(arguments, env, timeout, input_on_terminal=True):
    """Runs the command (a Wine command of a GoogleTest program) with its
    report in a file, and standard input on a pseudo-terminal, which gives it
    a console, unless not `input_on_terminal`.

    Returns a Run.
    """
    with tempfile.TemporaryDirectory() as directory:
        unfinished = os.path.join(directory, "unfinished")
        open(unfinished, "w").close()
        result = terminal.run(arguments, dict(env, TEST_PREMATURE_EXIT_FILE=wine.windows_path(unfinished)),
                              output_on_terminal=False, input_on_terminal=input_on_terminal, timeout=timeout)
        return Run(*result, finished=not os.path.exists(unfinished))


def passed_whole(run):
    """Whether the run reached GoogleTest's end, with every case passed."""
    return run.finished and b"[  PASSED  ]" in run.stdout and b"[  FAILED  ]" not in run.stdout
