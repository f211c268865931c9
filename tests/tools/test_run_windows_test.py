"""commands/run_windows_test.py, CTest's emulator for the Windows tests: a
program that is not there is a usage error, before any prefix is made or
Wine server started; a run of cases that ran none fails, its report giving
the program's own exit status and saying why it failed; a failure says how
to run the program again by hand, and that command, pasted into a shell
from the project root, fails the same way."""

import os
import re
import subprocess
import sys

import pytest

from commands import run_windows_test
from harness import environments, machine, pe, report


@pytest.mark.parametrize("before", [pytest.param(lambda path: None, id="missing"),
                                    pytest.param(os.makedirs, id="a_folder")])
def test_a_program_that_is_not_there_is_a_usage_error_before_anything_is_made(tmp_path, before):
    prefix, program = str(tmp_path / "prefix"), str(tmp_path / "missing.exe")
    before(program)

    result = subprocess.run([sys.executable, "-m", "commands.run_windows_test", "--prefix", prefix, program],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)

    assert result.returncode == 2, result.stderr
    assert result.stderr.splitlines()[-1] == (
        "python3 -m commands.run_windows_test: error: argument program: %s: no such file" % program), result.stderr
    assert not os.path.lexists(prefix)


# Planted as Wine's 64-bit loader, given the program and its arguments: writes
# the GoogleTest report of its first argument, hex-encoded, and, like a
# GoogleTest run that reaches its end, removes the file
# TEST_PREMATURE_EXIT_FILE names (a Windows path on drive Z:), where it is
# set; then the code page it was given, and ends with the status given.
PLANTED = r"""#!/usr/bin/python3
import os, sys
os.write(1, bytes.fromhex(sys.argv[2]) + os.environ.get("LC_ALL", "no locale").encode() + b"\n")
if "TEST_PREMATURE_EXIT_FILE" in os.environ:
    os.remove(os.environ["TEST_PREMATURE_EXIT_FILE"][2:].replace("\\", "/"))
sys.exit(int(sys.argv[3]))
"""
FILTER = "--gtest_filter=Suite.Case"
NO_CASE = (b"Note: Google Test filter = Suite.Case\n[==========] Running 0 tests from 0 test suites.\n"
           b"[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n")
ONE_CASE = (b"Note: Google Test filter = Suite.Case\n[==========] Running 1 test from 1 test suite.\n"
            b"[ RUN      ] Suite.Case\n[       OK ] Suite.Case (0 ms)\n"
            b"[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 1 test.\n")
FAILED_CASE = (b"[==========] Running 1 test from 1 test suite.\n[ RUN      ] Suite.Case\n"
               b"[  FAILED  ] Suite.Case (0 ms)\n[  FAILED  ] 1 test, listed below:\n")


@pytest.fixture
def planted_loader(monkeypatch, tmp_path):
    loader = tmp_path / "wine64"
    loader.write_text(PLANTED)
    loader.chmod(0o755)
    monkeypatch.setattr(machine, "WINE64", str(loader))
    monkeypatch.setattr(pe, "is_64bit", lambda program: True)
    return loader


@pytest.mark.parametrize("output, status", [pytest.param(NO_CASE, 1, id="no_case"),
                                            pytest.param(ONE_CASE, 0, id="one_case")])
def test_a_run_of_cases_that_ran_none_fails(planted_loader, output, status):
    result, why = run_windows_test.run_case("unit_tests_cp932.exe", [output.hex(), "0", FILTER], dict(os.environ), 10)

    assert run_windows_test.exit_status(result, why) == status
    assert (result.returncode, result.stdout.startswith(output)) == (0, True)
    described = report.describe("unit_tests_cp932.exe failed", result, why=why)
    # The program's own exit status, and apart from it why the run fails.
    assert described.startswith("unit_tests_cp932.exe failed: exit status 0 after ")
    said = 'Failed because: no case ran (GoogleTest: "Running 0 tests"), with %s' % output.hex()
    assert (said in described) == (status == 1), described


def test_a_failing_case_says_how_to_run_it_again_and_that_fails_the_same_way(planted_loader, tmp_path):
    env = environments.registered_only(str(tmp_path / "prefix"), machine.LOCALES[932])
    result, why = run_windows_test.run_case("unit_tests_cp932.exe", [FAILED_CASE.hex(), "1"], env, 10)
    described = report.describe("unit_tests_cp932.exe failed", result, why=why)

    replay = re.search(r"To run it again by hand, from the project root:\n  (.*)$", described).group(1)
    again = subprocess.run(["bash", "-c", replay], cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)

    assert (result.returncode, why, run_windows_test.exit_status(result, why)) == (1, None, 1)
    assert result.stdout == FAILED_CASE + b"ja_JP.UTF-8\n"
    assert (again.returncode, again.stdout) == (result.returncode, result.stdout), described
