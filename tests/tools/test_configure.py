"""A Windows build configured without its compiler stops at once, naming it."""

import os
import subprocess

from harness import machine
from harness.checks import require


def test_a_missing_windows_compiler_stops_the_configuration_naming_it(tmp_path):
    require("cmake")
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
