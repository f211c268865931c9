"""The release built a second time, from a copy of the source in another folder,
later, must give the same bytes as the first build: both programs, both zips
and SHA256SUMS. A signed release is rebuilt signed, from a copy that holds its
signatures. On a difference the test names the first differing offset.
"""

import os

import pytest

from harness import build


@pytest.fixture(scope="module")
def rebuilt(release_preset, tmp_path_factory):
    """The release folder of a second build, from a copy of the source in a
    temporary folder of the module's own."""
    copy = str(tmp_path_factory.mktemp("rebuild") / "source")
    build.copy_source(copy)
    return build.build(release_preset, root=copy, env=dict(os.environ, SOURCE_DATE_EPOCH=build.source_date_epoch()))


def pytest_generate_tests(metafunc):
    """Every file of the release, the zips by the names they have for the --release-version given."""
    version = metafunc.config.getoption("release_version")
    zips = ["list-capture-devices-%s-%s.zip" % (version, platform) for platform in ("win32", "win64") if version]
    metafunc.parametrize("name", ["SHA256SUMS", "release/win32/list-capture-devices.exe",
                                  "release/win64/list-capture-devices.exe"] + zips)


def test_second_build_gives_the_same_bytes(release, rebuilt, name):
    offset = build.first_difference(os.path.join(release, name), os.path.join(rebuilt, name))

    assert offset is None, "%s differs first at byte %d" % (name, offset)
