#!/usr/bin/env python3
"""Builds the release a second time, from a copy of the source in another folder, and
compares every byte with the first build in build/release.

Run from the project root after `cmake --workflow --preset release`:
python3 -m e2e.rebuild_test. On a difference it names the first differing
file and offset. Exit status: 0 identical, 1 a difference.
"""

import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRST = os.path.join(ROOT, "build", "release")
COPY = os.path.join(ROOT, "build", "rebuild", "source")
SECOND = os.path.join(COPY, "build", "release")
VERSIONED = ["SHA256SUMS", "release/win32/list-capture-devices.exe", "release/win64/list-capture-devices.exe"]


def first_difference(a, b):
    """The offset of the first byte where two files differ, or None."""
    with open(a, "rb") as one, open(b, "rb") as other:
        left, right = one.read(), other.read()
    if left == right:
        return None
    return next((i for i, (x, y) in enumerate(zip(left, right)) if x != y), min(len(left), len(right)))


def main():
    files = VERSIONED + sorted(name for name in os.listdir(FIRST) if name.endswith(".zip"))
    # The source as the commit has it, plus what is not committed yet, in another folder.
    tracked = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                             check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    shutil.rmtree(os.path.dirname(COPY), ignore_errors=True)
    for name in filter(None, tracked):
        if os.path.exists(os.path.join(ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(COPY, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(COPY, name))
    # The copy has no git history to take the commit's time from.
    epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, check=True, stdout=subprocess.PIPE,
                           text=True).stdout.strip()
    env = dict(os.environ, SOURCE_DATE_EPOCH=os.environ.get("SOURCE_DATE_EPOCH", epoch))
    began = time.monotonic()
    for command in (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"]):
        subprocess.run(command, cwd=COPY, env=env, check=True, stdout=subprocess.DEVNULL)
    print("second release build in %s: %.1f s" % (COPY, time.monotonic() - began))

    failed = 0
    for name in files:
        offset = first_difference(os.path.join(FIRST, name), os.path.join(SECOND, name))
        print("%-45s %s" % (name, "identical" if offset is None else "FAIL: differs first at byte %d" % offset))
        failed += offset is not None
    print("%d passed, %d failed" % (len(files) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
