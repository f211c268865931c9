"""The 32-bit release program's PE headers, manifest, version resource and imports
(release_exe.py says what each must be)."""

import pytest

from e2e.release import release_exe
from harness import pe


def test_starts_on_windows_xp_sp3_with_nothing_beside_it(program, release_version):
    if pe.is_64bit(program):
        pytest.skip("the release checks are for the 32-bit program")
    assert release_exe.problems_of(program, release_version) == []
