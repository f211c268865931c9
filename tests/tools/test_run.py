"""harness.run, CTest's emulator for the Windows tests: a program that is not
there is a usage error, before any prefix is made or Wine server started; a
run of cases that ran none fails, saying so."""

import os
import subprocess
import sys

import pytest

from harness import machine, run, wine


@pytest.mark.parametrize("before", [pytest.param(lambda path: None, id="missing"),
                                    pytest.param(os.makedirs, id="a_folder")])
def test_a_program_that_is_not_there_is_a_usage_error_before_anything_is_made(tmp_path, before):
    prefix, program = str(tmp_path / "prefix"), str(tmp_path / "missing.exe")
    before(program)

    result = subprocess.run([sys.executable, "-m", "harness.run", "--prefix", prefix, program], cwd=machine.ROOT,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)

    assert result.returncode == 2, result.stderr
    assert result.stderr.splitlines()[-1] == (
        "python3 -m harness.run: error: argument program: %s: no such file" % program), result.stderr
    assert not os.path.lexists(prefix)


# Planted as Wine's command: writes the GoogleTest report it is given and,
# like a GoogleTest run that reaches its end, removes the file
# TEST_PREMATURE_EXIT_FILE names (a Windows path on drive Z:).
PLANTED = r"""
import os, sys
os.write(1, bytes.fromhex(sys.argv[1]))
os.remove(os.environ["TEST_PREMATURE_EXIT_FILE"][2:].replace("\\", "/"))
"""
FILTER = "--gtest_filter=Suite.Case"
NO_CASE = (b"Note: Google Test filter = Suite.Case\n[==========] Running 0 tests from 0 test suites.\n"
           b"[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n")
ONE_CASE = (b"Note: Google Test filter = Suite.Case\n[==========] Running 1 test from 1 test suite.\n"
            b"[ RUN      ] Suite.Case\n[       OK ] Suite.Case (0 ms)\n"
            b"[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 1 test.\n")


@pytest.mark.parametrize("report, status", [pytest.param(NO_CASE, 1, id="no_case"),
                                            pytest.param(ONE_CASE, 0, id="one_case")])
def test_a_run_of_cases_that_ran_none_fails(monkeypatch, capsys, report, status):
    monkeypatch.setattr(wine, "command", lambda program, arguments=(): [sys.executable, "-c", PLANTED, report.hex()])

    result = run.run_case("unit_tests_cp932.exe", [FILTER], dict(os.environ), 10)

    assert result.returncode == status
    assert result.stdout == report
    said = 'unit_tests_cp932.exe: no case ran (GoogleTest: "Running 0 tests"), with %s: ' % FILTER
    assert (said in capsys.readouterr().err) == (status == 1)
