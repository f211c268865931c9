"""The release built a second time, from a copy of the source in another folder,
later, must give the same bytes as the first build: both programs, both zips
and SHA256SUMS. A signed release is rebuilt signed, from a copy that holds its
signatures. On a difference the test names the first differing offset.
"""

import os

import pytest

from harness import build

COPY = os.path.join(build.ROOT, "build", "rebuild", "source")


@pytest.fixture(scope="module")
def rebuilt(release_preset, signature_ca):
    """The release folder of a second build, from a copy of the source."""
    build.copy_source(COPY)
    cache = {"LIST_CAPTURE_DEVICES_SIGNATURE_CA": signature_ca} if signature_ca else None
    return build.build(release_preset, root=COPY, cache=cache,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=build.source_date_epoch()))


@pytest.mark.parametrize("name", ["SHA256SUMS", "release/win32/list-capture-devices.exe",
                                  "release/win64/list-capture-devices.exe", "win32 zip", "win64 zip"])
def test_second_build_gives_the_same_bytes(release, release_version, rebuilt, name):
    if name.endswith(" zip"):
        name = "list-capture-devices-%s-%s.zip" % (release_version, name.split()[0])

    offset = build.first_difference(os.path.join(release, name), os.path.join(rebuilt, name))

    assert offset is None, "%s differs first at byte %d" % (name, offset)
