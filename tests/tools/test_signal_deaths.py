"""A listing run whose process dies of a Unix signal after the whole expected
output is run once more, and the report says so; no other run is. Each fault
is planted in a real process, on a pipe and on a pseudo-terminal, the way the
Wine checks run the program."""

import os
import sys
import warnings

import pytest

from e2e.scenarios import SEPARATOR, Output, on_console
from e2e.support import RanOnceMore, listing_run
from harness import googletest

LINES = ("Cam\u00e9ra", SEPARATOR, "Mic")

# Writes what the planted program is given, then does what its fault says.
# Each start is counted in a file, so that a fault can act on the first run only.
PLANTED = r"""
import os, signal, sys, time
runs, fault, expected = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
with open(runs, "a") as count:
    count.write("run\n")
first = open(runs).read().count("run") == 1
written = {"short_output": expected[: len(expected) // 2],
           "wrong_output": expected.replace(b"Mic", b"Mac")}.get(fault, expected)
os.write(1, written)
if fault in ("signal_on_first_run", "short_output") and first or fault == "signal_on_every_run":
    os.kill(os.getpid(), signal.SIGSEGV)
if fault == "windows_exception":
    sys.exit(5)  # an access violation: Wine exits with 0xC0000005's low byte
if fault == "exit_status_1":
    sys.exit(1)
if fault == "hangs":
    time.sleep(60)
"""

# The fault, then how the run that counts ended and how many runs there were.
FAULTS = [
    pytest.param("none", 0, 1, id="none"),
    pytest.param("signal_on_first_run", 0, 2, id="signal_after_the_whole_output_once"),
    pytest.param("signal_on_every_run", -11, 2, id="signal_after_the_whole_output_twice"),
    pytest.param("short_output", -11, 1, id="signal_after_short_output"),
    pytest.param("wrong_output", 0, 1, id="wrong_output"),
    pytest.param("windows_exception", 5, 1, id="windows_exception"),
    pytest.param("exit_status_1", 1, 1, id="exit_status_1"),
    pytest.param("hangs", -9, 1, id="hangs"),
]


@pytest.mark.parametrize("output", list(Output), ids=lambda output: output.value)
@pytest.mark.parametrize("fault, status, runs", FAULTS)
def test_only_a_signal_death_after_the_whole_output_is_run_again(tmp_path, output, fault, status, runs):
    expected = on_console(LINES) if output is Output.CONSOLE else "".join(
        line + "\r\n" for line in LINES).encode("cp1252")
    count = tmp_path / "runs"
    command = [sys.executable, "-c", PLANTED, str(count), fault, expected.hex()]

    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        result = listing_run(command, dict(os.environ), output, expected, timeout=3)

    assert result.returncode == status
    assert count.read_text().count("run") == runs
    assert result.timed_out == (fault == "hangs")
    reruns = [str(warning.message) for warning in said if issubclass(warning.category, RanOnceMore)]
    assert len(reruns) == runs - 1
    for rerun in reruns:
        assert "died of SIGSEGV after the program's whole output, under " in rerun
    if fault not in ("short_output", "wrong_output"):
        assert result.written == expected


PASSED = b"[==========] 2 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 2 tests.\n"
FAILED = b"[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Suite.Case\n"


@pytest.mark.parametrize("report, finished, whole", [
    pytest.param(PASSED, True, True, id="every_case_passed"),
    pytest.param(FAILED, True, False, id="a_case_failed"),
    pytest.param(PASSED, False, False, id="run_never_ended"),
    pytest.param(b"[ RUN      ] Suite.Case\n", True, False, id="no_summary"),
])
def test_a_unit_test_case_counts_as_whole_only_when_it_passed_to_its_end(report, finished, whole):
    # What harness/run.py asks of a case whose Wine process died of a signal.
    run = googletest.Run(shown=b"", stdout=report, returncode=-11, stderr=b"", timed_out=False, finished=finished)

    assert googletest.passed_whole(run) == whole
