"""Configures and builds the project by CMake preset."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(preset, root=ROOT, env=None):
    """Configures and builds with the preset; CMake's output is shown only if it fails."""
    for arguments in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        result = subprocess.run(arguments, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(arguments), result.stdout.decode(errors="replace")))
    return os.path.join(root, "build", preset)
