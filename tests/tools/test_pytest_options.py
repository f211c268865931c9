"""The options of the Wine checks in e2e/: without them a plain pytest run
skips every check before any fixture is set up, so that it makes no Wine
prefix and starts no Wine server."""

import os
import subprocess
import sys

from harness import machine, wine

# The exit status of a run whose every test was skipped (the root conftest.py's).
ALL_SKIPPED = 77


def test_the_wine_checks_without_their_options_make_nothing(tmp_path):
    prefix = str(tmp_path / "prefix")

    result = subprocess.run([sys.executable, "-m", "pytest", "e2e", "-p", "no:cacheprovider", "--prefix=" + prefix],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)

    assert result.returncode == ALL_SKIPPED, result.stdout + result.stderr
    assert wine.server_pid(prefix) is None
    assert os.listdir(tmp_path) == []


def test_the_default_prefix_is_the_checkouts_from_any_folder():
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "--help"],
                            cwd=os.path.join(machine.ROOT, "e2e"), env=dict(os.environ, COLUMNS="1000"),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    assert result.returncode == 0, result.stderr
    shown = [line.strip() for line in result.stdout.splitlines() if line.strip().startswith("--prefix=")]
    assert len(shown) == 1 and shown[0].endswith("(default: %s)" % machine.PREFIX), shown
