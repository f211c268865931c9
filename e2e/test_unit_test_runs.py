"""Runs of the Windows unit tests that Wine, not the program, spoils. Each fails
once, saying what happened: never as failures of the program's cases, never
as a pass.
"""

import subprocess
import sys

from e2e.support import no_console_run
from harness import googletest, machine, signal_deaths, wine


def test_without_a_console_no_case_runs(unit_tests, prefix):
    # No standard handle on a terminal: Wine gives the process no console, as
    # when its console host ends while it starts.
    with wine.server(wine.environment(prefix, wine.no_audio_server(prefix))) as env:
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
    # No GoogleTest run, so never a whole one tried again: where Wine's exit
    # crash strikes, the listing's Wine process may die of SIGSEGV instead.
    statuses = (0, -11) if signal_deaths.applies(program) else (0,)
    assert any(googletest.STOPPED_SHORT % status in errors for status in statuses), errors
