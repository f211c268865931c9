"""The release built a second time, from a copy of the source in another folder,
later, must give the same bytes as the first build: both programs, both zips
and SHA256SUMS. On a difference the test names the first differing offset.
"""

import os
import shutil
import subprocess

import pytest

from winedriver import build

COPY = os.path.join(build.ROOT, "build", "rebuild", "source")


def first_difference(a, b):
    """The offset of the first byte where two files differ, or None."""
    with open(a, "rb") as one, open(b, "rb") as other:
        left, right = one.read(), other.read()
    if left == right:
        return None
    return next((i for i, (x, y) in enumerate(zip(left, right)) if x != y), min(len(left), len(right)))


@pytest.fixture(scope="module")
def rebuilt():
    """The release folder of a second build, from a copy of the source as git
    has it, with what is not committed yet."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=build.ROOT,
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    shutil.rmtree(os.path.dirname(COPY), ignore_errors=True)
    for name in filter(None, listed):
        if os.path.exists(os.path.join(build.ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(COPY, name)), exist_ok=True)
            shutil.copy2(os.path.join(build.ROOT, name), os.path.join(COPY, name))
    # The copy has no git history to take the commit's time from.
    epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=build.ROOT, check=True, stdout=subprocess.PIPE,
                           text=True).stdout.strip()
    return build.build("release", root=COPY, env=dict(os.environ, SOURCE_DATE_EPOCH=os.environ.get(
        "SOURCE_DATE_EPOCH", epoch)))


@pytest.mark.parametrize("name", ["SHA256SUMS", "release/win32/list-capture-devices.exe",
                                  "release/win64/list-capture-devices.exe", "win32 zip", "win64 zip"])
def test_second_build_gives_the_same_bytes(release, release_version, rebuilt, name):
    if name.endswith(" zip"):
        name = "list-capture-devices-%s-%s.zip" % (release_version, name.split()[0])

    offset = first_difference(os.path.join(release, name), os.path.join(rebuilt, name))

    assert offset is None, "%s differs first at byte %d" % (name, offset)
