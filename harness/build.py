"""Configures and builds the project by CMake preset, and copies its source."""

import fcntl
import os
import shutil
import subprocess

from harness import machine


def build(preset, root=machine.ROOT, env=None, cache=None, target=None):
    """Configures and builds with the preset, setting the `cache` variables,
    the one target given or all; CMake's output is shown only if it fails.

    Builds of one folder through here take turns: CMake and Ninja write the
    folder's files as they go, and two at once spoil each other's.
    """
    folder = os.path.join(root, "build", preset)
    os.makedirs(folder, exist_ok=True)
    definitions = ["-D%s=%s" % item for item in (cache or {}).items()]
    targets = ["--target", target] if target else []
    with open(os.path.join(folder, "harness-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for arguments in (["cmake", "--preset", preset] + definitions,
                          ["cmake", "--build", "--preset", preset] + targets):
            result = subprocess.run(arguments, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            if result.returncode != 0:
                raise RuntimeError("%s failed:\n%s" % (" ".join(arguments), result.stdout.decode(errors="replace")))
    return folder


def copy_source(destination, root=machine.ROOT):
    """Copies the source into `destination`, a new folder: what git has, with
    what is not committed yet; a tree without git, itself a copy, whole but
    for its build folder."""
    if not os.path.isdir(os.path.join(root, ".git")):
        shutil.copytree(root, destination, ignore=shutil.ignore_patterns("build", "__pycache__"))
        return
    os.makedirs(destination)
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=root,
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, listed):
        if os.path.exists(os.path.join(root, name)):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(os.path.join(root, name), os.path.join(destination, name), follow_symlinks=False)


def source_date_epoch(root=machine.ROOT):
    """The time every release zip entry gets: SOURCE_DATE_EPOCH's, else the last commit's.

    A copy of the source has no history of its own: its builds are given this."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return os.environ["SOURCE_DATE_EPOCH"]
    return subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=root, check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def first_difference(a, b):
    """The offset of the first byte where two files differ, or None."""
    with open(a, "rb") as one, open(b, "rb") as other:
        left, right = one.read(), other.read()
    if left == right:
        return None
    return next((i for i, (x, y) in enumerate(zip(left, right)) if x != y), min(len(left), len(right)))
