"""harness.run, CTest's emulator for the Windows tests: a program that is not
there is a usage error, before any prefix is made or Wine server started."""

import os
import subprocess
import sys

import pytest

from harness import machine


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
