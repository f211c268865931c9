"""Every CTest test preset fails a run that runs no test: one given a name
that matches none, or one before the build."""

import json
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, "CMakePresets.json")) as presets:
    TEST_PRESETS = [preset["name"] for preset in json.load(presets)["testPresets"] if not preset.get("hidden")]


@pytest.mark.parametrize("preset", TEST_PRESETS)
def test_a_run_of_no_test_fails(tmp_path, preset):
    # The presets in a folder of their own, where nothing is built.
    shutil.copy(os.path.join(ROOT, "CMakePresets.json"), tmp_path)

    result = subprocess.run(["ctest", "--preset", preset, "-R", "no_such_test"], cwd=tmp_path,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    assert "No tests were found" in result.stdout + result.stderr
    assert result.returncode != 0, result.stdout
