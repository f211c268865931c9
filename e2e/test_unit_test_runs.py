"""Runs of the Windows unit tests that Wine, not the program, spoils. Each fails
once, saying what happened: never as failures of the program's cases, never
as a pass.
"""

import os
import re
import signal
import subprocess
import sys

from e2e.support import children, no_console_run, wait_for
from harness import machine, wine


def test_without_a_console_no_case_runs(unit_tests, prefix):
    # No standard handle on a terminal: Wine gives the process no console, as
    # when its console host ends while it starts.
    with wine.server(wine.registered_only(prefix)) as env:
        result = no_console_run(unit_tests, env)

    report = result.stdout.decode(errors="replace")
    assert result.returncode == 1, report
    assert report.count("no console: the process started without one, so no case runs.") == 1, report
    # Every case is skipped: none passes, none fails as the program's fault.
    assert "[       OK ]" not in report and "[  FAILED  ] 0 tests" in report, report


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
