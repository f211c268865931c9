"""What the Wine tests need to know of the machine is worked out at every
configure: a failure to work it out stops the configuration, saying why, and
leaves nothing behind for a later configure to take as known."""

import os
import shutil
import subprocess

import pytest

from e2e.support import require
from harness import machine


@pytest.fixture
def mingw():
    if shutil.which("cmake") is None or subprocess.run(["cmake", "-P", "cmake/mingw-w64.cmake"], cwd=machine.ROOT,
                                                        capture_output=True).returncode != 0:
        require("MinGW-w64 is missing: run scripts/setup.sh")


@pytest.mark.parametrize("where", ["cache", "environment"])
def test_a_machine_question_that_fails_stops_the_configuration(mingw, tmp_path, where):
    env = {key: value for key, value in os.environ.items() if key != machine.EMULATION_OVERRIDE}
    arguments = ["cmake", "--preset", "mingw-x86_64", "-B", str(tmp_path)]
    if where == "cache":
        arguments.append("-D%s=sometimes" % machine.EMULATION_OVERRIDE)
    else:
        env[machine.EMULATION_OVERRIDE] = "sometimes"

    result = subprocess.run(arguments, cwd=machine.ROOT, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True)

    said = " ".join(result.stderr.split())  # as CMake wraps it
    assert result.returncode != 0, result.stdout
    assert "could not be worked out" in said and "give ON, OFF or AUTO" in said, result.stderr

    # Nothing of the failed configure stands in for an answer later.
    env.pop(machine.EMULATION_OVERRIDE, None)
    subprocess.run(arguments[:5] + ["-D%s=AUTO" % machine.EMULATION_OVERRIDE], cwd=machine.ROOT, env=env,
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    with open(tmp_path / "e2e" / "CTestTestfile.cmake") as tests:
        assert "--prefix=%s" % machine.PREFIX in tests.read()


def test_a_configured_folder_follows_the_machine_unless_told(mingw, tmp_path):
    env = {key: value for key, value in os.environ.items() if key != machine.EMULATION_OVERRIDE}

    def whole_32bit_suite(*definitions):
        """Whether the configured 32-bit build runs its unit tests as one process, as where 32-bit code is emulated."""
        subprocess.run(["cmake", "--preset", "mingw-i686", "-B", str(tmp_path)] + list(definitions), cwd=machine.ROOT,
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True)
        listed = subprocess.run(["ctest", "-N", "-R", "^wine_unit_tests$"], cwd=tmp_path, capture_output=True,
                                text=True, check=True).stdout
        return "Total Tests: 1" in listed

    here = machine.emulated_32bit()
    other = "OFF" if here else "ON"
    # The other way round, cached as the default that a configure on another
    # machine, or before setup registered qemu-i386, worked out once.
    assert whole_32bit_suite("-D%s:BOOL=%s" % (machine.EMULATION_OVERRIDE, other)) == here
    # Given by hand, it holds.
    assert whole_32bit_suite("-D%s=%s" % (machine.EMULATION_OVERRIDE, other)) != here
    assert whole_32bit_suite("-D%s=AUTO" % machine.EMULATION_OVERRIDE) == here
