"""Runs of the Windows unit tests that Wine, not the program, spoils. Each fails
once, saying what happened: never as failures of the program's cases, never
as a pass.
"""

import os
import re
import subprocess
import sys

import pytest

from harness import googletest, machine, prefixes, report
from harness.checks import require
from harness.wine import TIME_LIMIT


# What the unit tests say, and end with, where they find no console (tests/console_at_start.cpp).
NO_CONSOLE = b"no console: the process started without one, so no case runs."


def run_windows_test(prefix, program, *arguments, env=None):
    """Runs a program as CTest runs a Windows case."""
    return subprocess.run([sys.executable, "-m", "commands.run_windows_test", "--prefix=" + prefix, program]
                          + list(arguments), cwd=machine.ROOT, env=env, stdin=subprocess.DEVNULL, capture_output=True)


def test_without_a_console_no_case_runs(unit_tests, wine_env):
    # No standard handle on a terminal: Wine gives the process no console, as
    # when its console host ends while it starts.
    result, finished = googletest.run(unit_tests, [], wine_env, TIME_LIMIT, input_on_terminal=False)

    # The run ends before any case and before GoogleTest's end: no case is
    # run, failed as the program's fault, or skipped, which CTest would pass.
    described = report.describe("the run without a console", result) + "\nIt wrote: %r" % result.stdout
    assert (result.returncode, result.stdout.count(NO_CONSOLE), finished) == (1, 1, False), described
    assert b"[ RUN      ]" not in result.stdout and b"[  SKIPPED ]" not in result.stdout, described


@pytest.fixture
def shared_data_taker(tmp_path):
    """e2e/shared_data_taker.c, built: LD_PRELOAD it, and the Wine process
    TAKE_SHARED_DATA_IN names cannot map Windows' shared user data."""
    require("cc")
    library = str(tmp_path / "shared_data_taker.so")
    subprocess.run(["cc", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", library,
                    os.path.join(machine.ROOT, "e2e", "shared_data_taker.c")], check=True)
    return library


def test_a_case_whose_console_host_cannot_start_fails(unit_tests, prefix, shared_data_taker):
    # As CTest runs a case: the console host dies at its start, as when the
    # loader's heap takes the page, and the case has no console.
    env = dict(os.environ, LD_PRELOAD=shared_data_taker, TAKE_SHARED_DATA_IN="conhost.exe")
    result = run_windows_test(prefix, unit_tests, "--gtest_filter=Console.*", env=env)

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    assert result.stdout.count(NO_CONSOLE) == 1 and b"[  SKIPPED ]" not in result.stdout, result.stdout
    assert re.search(r"failed: exit status 1 after \d+\.\d\d s, with \d+ bytes of output\n"
                     r"Failed because: it ended before its test run did", errors), errors
    # The console host's own line, which has no thread ID yet.
    assert re.search(r"Wine said:\n(  .*\n)*  err:virtual:\w+ wine: failed to map the shared user data: c0000018\n",
                     errors), errors


def test_a_run_that_ends_before_its_tests_do_fails(program, prefix):
    # The listing ends with exit status 0 and never starts a GoogleTest run;
    # it lists devices, in the prefix's turn.
    with prefixes.turn(prefix):
        result = run_windows_test(prefix, program)

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    # What was seen, not a guess: how it ended, after how long, and Wine's
    # own lines: COM says it could not load MMDevAPI, which the run has off.
    assert re.search(r"%s failed: exit status 0 after \d+\.\d\d s, with \d+ bytes of output\n"
                     r"Failed because: it ended before its test run did" % re.escape(program), errors), errors
    assert re.search(r"Wine said:\n  [0-9a-f]{4,}:err:", errors), errors


def test_a_filter_that_names_no_case_fails_with_the_programs_own_exit_status(unit_tests, prefix):
    result = run_windows_test(prefix, unit_tests, "--gtest_filter=NoSuch.Case")

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    assert re.search(r"failed: exit status 0 after \d+\.\d\d s, with \d+ bytes of output\n"
                     r"Failed because: no case ran \(GoogleTest: \"Running 0 tests\"\), "
                     r"with --gtest_filter=NoSuch\.Case", errors), errors
    assert re.search(r"To run it again by hand, from the project root:\n  WINEPREFIX=\S+ .*unit_tests\.exe "
                     r"--gtest_filter=NoSuch\.Case", errors), errors
