"""The Wine prefix the tests of a build run in is worked out at every
configure, and shown in its log: a failure to work it out stops the
configuration, saying why, and leaves nothing behind for a later configure
to take as known."""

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


def test_a_prefix_that_cannot_be_worked_out_stops_the_configuration(mingw, tmp_path):
    arguments = ["cmake", "--preset", "mingw-x86_64", "-B", str(tmp_path)]

    # A Python that cannot import the harness: the folder it runs in is not on its path.
    result = subprocess.run(arguments, cwd=machine.ROOT, env=dict(os.environ, PYTHONSAFEPATH="1"),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)

    said = " ".join(result.stderr.split())  # as CMake wraps it
    assert result.returncode != 0, result.stdout
    assert "could not be worked out" in said and "No module named 'harness'" in said, result.stderr

    # Nothing of the failed configure stands in for an answer later.
    configured = subprocess.run(arguments, cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                check=True)
    assert "The Wine tests run in the prefix %s\n" % machine.PREFIX in configured.stdout
    with open(tmp_path / "e2e" / "CTestTestfile.cmake") as tests:
        assert "--prefix=%s" % machine.PREFIX in tests.read()


def test_a_missing_windows_compiler_stops_the_configuration_naming_it(tmp_path):
    if shutil.which("cmake") is None:
        require("cmake is missing: run scripts/setup.sh")
    (tmp_path / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\n")
    toolchain = tmp_path / "toolchain.cmake"
    toolchain.write_text('set(MINGW_TRIPLE no-such-triple)\ninclude("%s")\n'
                         % os.path.join(machine.ROOT, "cmake", "mingw-w64.cmake"))

    result = subprocess.run(["cmake", "-S", str(tmp_path), "-B", str(tmp_path / "build"),
                             "-DCMAKE_TOOLCHAIN_FILE=%s" % toolchain], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True)

    said = " ".join(result.stderr.split())  # as CMake wraps it
    assert result.returncode != 0, result.stdout
    assert "no-such-triple-gcc-win32 is missing or does not run" in said and "run scripts/setup.sh" in said, said
