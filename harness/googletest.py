"""A GoogleTest program run under Wine with a console of its own, and why
such a run fails where its exit status alone does not say.

A Wine process can end half-way through its run with an exit status that
says nothing of it. GoogleTest removes the file that TEST_PREMATURE_EXIT_FILE
names when a run ends; made before the process starts, a file still there
afterwards shows that the run never got there. The run keeps Wine's error
channel on, so that one that ends early shows what Wine said.
"""

import dataclasses
import os
import tempfile

from harness import environments, wine


def run(program, arguments, env, timeout, input_on_terminal=True):
    """Runs the GoogleTest program with its report in a file, and standard
    input on a pseudo-terminal, which gives it a console, unless not
    `input_on_terminal`. Returns its wine.Run and whether GoogleTest reached
    the end of its run."""
    with tempfile.TemporaryDirectory() as directory:
        unfinished = os.path.join(directory, "unfinished")
        open(unfinished, "w").close()
        run_env = dict(env, TEST_PREMATURE_EXIT_FILE=environments.windows_path(unfinished),
                       WINEDEBUG=environments.ERRORS_ON)
        result = wine.run(program, arguments, run_env, stdout=os.path.join(directory, "report"),
                          input_on_terminal=input_on_terminal, timeout=timeout)
        # The report's file goes with the folder: replayed, the report shows on the terminal.
        return dataclasses.replace(result, stdout_to=wine.INHERITED), not os.path.exists(unfinished)


def why_failed(result, finished, arguments):
    """Why a run that the time limit did not end fails though its exit
    status may be 0, or None: it ended before GoogleTest's run did, or a run
    of cases (not a listing) ran none, as where a filter names no case of
    the program, which GoogleTest reports as passed."""
    if result.timed_out:
        return None
    if not finished:
        return "it ended before its test run did (GoogleTest never reached the end of its run)"
    if "--gtest_list_tests" not in arguments and b"[==========] Running 0 tests from " in result.stdout:
        return ('no case ran (GoogleTest: "Running 0 tests"), with %s: no case of the program matches, in the '
                "code page it ran in" % (" ".join(arguments) or "no arguments"))
    return None
