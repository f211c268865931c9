"""The options of the Wine checks in e2e/: without them a plain pytest run
skips every check before any fixture is set up, so that it makes no Wine
prefix, in which a Wine server could start."""

import os
import subprocess
import sys

from harness import machine

# The exit status of a run whose every test was skipped (the root conftest.py's).
ALL_SKIPPED = 77


def test_the_wine_checks_without_their_options_make_nothing(tmp_path):
    prefix = str(tmp_path / "prefix")

    result = subprocess.run([sys.executable, "-m", "pytest", "e2e", "-p", "no:cacheprovider", "--prefix=" + prefix],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)

    assert result.returncode == ALL_SKIPPED, result.stdout + result.stderr
    assert os.listdir(tmp_path) == []
