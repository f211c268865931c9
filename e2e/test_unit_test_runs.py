"""Runs of the Windows unit tests that Wine, not the program, spoils. Each fails
once, saying what happened: never as failures of the program's cases, never
as a pass.
"""

import re
import subprocess
import sys

from e2e.support import no_console_run
from harness import machine, prefixes, wine


def test_without_a_console_no_case_runs(unit_tests, prefix):
    # No standard handle on a terminal: Wine gives the process no console, as
    # when its console host ends while it starts.
    with prefixes.server(wine.registered_only(prefix)) as env:
        result = no_console_run(unit_tests, env)

    report = result.stdout.decode(errors="replace")
    assert result.returncode == 1, report
    assert report.count("no console: the process started without one, so no case runs.") == 1, report
    # Every case is skipped: none passes, none fails as the program's fault.
    assert "[       OK ]" not in report and "[  FAILED  ] 0 tests" in report, report


def test_a_run_that_ends_before_its_tests_do_fails(program, prefix):
    # The listing ends with exit status 0 and never starts a GoogleTest run.
    result = subprocess.run([sys.executable, "-m", "harness.run", "--prefix=" + prefix, program],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True)

    errors = result.stderr.decode(errors="replace")
    assert result.returncode == 1, errors
    # What was seen, not a guess: how it ended, after how long, and Wine's
    # own lines: COM says it could not load MMDevAPI, which the run has off.
    assert re.search(r"%s ended before its test run did: exit status 0 after \d+\.\d\d s, with \d+ bytes of output"
                     % re.escape(program), errors), errors
    assert re.search(r"Wine said:\n  [0-9a-f]{4,}:err:", errors), errors
