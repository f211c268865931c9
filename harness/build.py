"""Configures and builds the project by CMake preset, and copies its source."""

import os
import shutil
import subprocess

from harness import folders, machine


def build(preset, root=machine.ROOT, env=None, cache=None, target=None):
    """Configures and builds with the preset, setting the `cache` variables,
    the one target given or all; CMake's output is shown only if it fails."""
    definitions = ["-D%s=%s" % item for item in (cache or {}).items()]
    targets = ["--target", target] if target else []
    for arguments in (["cmake", "--preset", preset] + definitions, ["cmake", "--build", "--preset", preset] + targets):
        result = subprocess.run(arguments, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(arguments), result.stdout.decode(errors="replace")))
    return os.path.join(root, "build", preset)


def copy_source(destination, root=machine.ROOT):
    """Copies the source into `destination`, made anew: what git has, with what
    is not committed yet; a tree without git, itself a copy, whole but for its
    build and work folders. Only a folder of the harness's own is made anew
    (harness.folders)."""
    destination = folders.make(destination, "copy of the source")
    if not os.path.isdir(os.path.join(root, ".git")):
        shutil.copytree(root, destination, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build", "work", "__pycache__", folders.MARK))
        return
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=root,
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, listed):
        if os.path.exists(os.path.join(root, name)):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(os.path.join(root, name), os.path.join(destination, name))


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
