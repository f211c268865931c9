"""Runs of the Windows unit tests that Wine, not the program, spoils. Each fails
once, saying what happened: never as failures of the program's cases, never
as a pass.
"""

import os
import re
import shutil
import signal
import subprocess
import sys

import pytest

from e2e.support import children, no_console_run, require, wait_for
from harness import machine, wine


# What the unit tests say, and end with, where they find no console (tests/console_at_start.cpp).
NO_CONSOLE = b"no console: the process started without one, so no case runs."


def test_without_a_console_no_case_runs(unit_tests, prefix):
    # No standard handle on a terminal: Wine gives the process no console, as
    # when its console host ends while it starts.
    with wine.server(wine.registered_only(prefix)) as env:
        result = no_console_run(unit_tests, env)

    report = result.stdout.decode(errors="replace")
    assert result.returncode == 1, report
    assert result.stdout.count(NO_CONSOLE) == 1, report
    # The run ends before any case and before GoogleTest's end: no case is
    # run, failed as the program's fault, or skipped, which CTest would pass.
    assert not result.finished, report
    assert b"[ RUN      ]" not in result.stdout and b"[  SKIPPED ]" not in result.stdout, report


@pytest.fixture
def shared_data_taker(tmp_path):
    """e2e/shared_data_taker.c, built: LD_PRELOAD it, and the Wine process
    TAKE_SHARED_DATA_IN names cannot map Windows' shared user data."""
    require(None if shutil.which("cc") else "cc is missing: run scripts/setup.sh")
    library = str(tmp_path / "shared_data_taker.so")
    subprocess.run(["cc", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", library,
                    os.path.join(machine.ROOT, "e2e", "shared_data_taker.c")], check=True)
    return library


def test_a_case_whose_console_host_cannot_start_fails(unit_tests, prefix, shared_data_taker):
    # As CTest runs a case: the console host dies at its start, as when the
    # loader's heap takes the page, and the case has no console.
    env = dict(os.environ, LD_PRELOAD=shared_data_taker, TAKE_SHARED_DATA_IN="conhost.exe")
    try:
        result = subprocess.run([sys.executable, "-m", "harness.run", "--prefix=" + prefix, unit_tests,
                                 "--gtest_filter=Console.*"],
                                cwd=machine.ROOT, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    finally:
        wine.end_server(prefix)

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    assert result.stdout.count(NO_CONSOLE) == 1 and b"[  SKIPPED ]" not in result.stdout, result.stdout
    assert re.search(r"ended before its test run did: exit status 1 after \d+\.\d\d s, with \d+ bytes of output",
                     errors), errors
    # The console host's own line, which has no thread ID yet.
    assert re.search(r"Wine said:\n(  .*\n)*  err:virtual:virtual_alloc_first_teb wine: failed to map the shared "
                     r"user data: c0000018\n", errors), errors


def test_a_run_that_ends_before_its_tests_do_fails(program, prefix):
    # The listing ends with exit status 0 and never starts a GoogleTest run.
    try:
        result = subprocess.run([sys.executable, "-m", "harness.run", "--prefix=" + prefix, program],
                                cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True)
    finally:
        wine.end_server(prefix)

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    # What was seen, not a guess: how it ended, after how long, the server's
    # state as the run left it (the one kept up), and Wine's own lines: COM
    # says it could not load MMDevAPI, which the run has off.
    assert re.search(r"%s ended before its test run did: exit status 0 after \d+\.\d\d s, with \d+ bytes of output"
                     % re.escape(program), errors), errors
    assert re.search(r"the prefix's Wine server after it: process \d+, the one kept up, is up, and still up 5 s later",
                     errors), errors
    assert re.search(r"Wine said:\n  [0-9a-f]{4,}:err:", errors), errors


def test_a_run_whose_server_is_ended_says_so(unit_tests, prefix):
    # Ending a prefix's server (wineserver -k) ends every process in it, with
    # exit status 0 or 1 and no word from Wine, and then the server: the
    # report shows the server that was kept up gone.
    case = subprocess.Popen([sys.executable, "-m", "harness.run", "--prefix=" + prefix, "--timeout=600", unit_tests,
                             "--gtest_repeat=-1", "--gtest_filter=ListingWithoutEnumerator.*"],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        assert wait_for(lambda: children(case.pid, os.path.basename(unit_tests)) or case.poll() is not None,
                        120) and case.poll() is None, "the case never started its program"
        # As another user of the prefix would, without its lock, which the
        # case holds.
        wine.quiet([machine.WINESERVER, "-k"], wine.registered_only(prefix))
        _, stderr = case.communicate(timeout=120)
    finally:
        if case.poll() is None:
            os.killpg(case.pid, signal.SIGKILL)
            case.wait()
        # Ends the server the case kept if -k never ran, and the marker the
        # case leaves behind either way.
        wine.end_server(prefix)

    errors = stderr.decode(errors="replace")
    assert case.returncode == 1, errors
    assert re.search(r"ended before its test run did: exit status [01] after \d+\.\d\d s", errors), errors
    # Gone as the run ended or a moment later.
    state = re.search(r"the prefix's Wine server after it: (.*)\n", errors)
    assert state, errors
    assert re.fullmatch(r"none is up, though process \d+ was kept up|process \d+, the one kept up, is up, and gone .*",
                        state.group(1)), errors
