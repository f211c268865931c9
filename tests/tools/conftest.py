"""What the checks of scripts/setup.sh and scripts/clean-root.sh share."""

import os
import shutil
import subprocess

import pytest


@pytest.fixture
def root_namespaces():
    """Skips a check that needs root and mount namespaces where it has neither."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to make mount namespaces (and binfmt_misc entries) of its own")
    if shutil.which("unshare") is None:
        pytest.skip("needs unshare (util-linux), to make a mount namespace of its own")
    trial = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    if trial.returncode != 0:
        pytest.skip("cannot make a mount namespace here: " + trial.stderr.strip())
