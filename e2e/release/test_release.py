"""The release as a user gets it: the zips, their checksums and the programs in them.

`sha256sum -c SHA256SUMS` must pass; each zip must hold exactly the program,
README.md and LICENSE. Each zip is unpacked into an empty folder and the
program runs from there under Wine, on a registry scenario and on devices from
a real PulseAudio server. The zipped 32-bit program also passes the release
checks of release_exe.py. In a signed release (--signed) each program's
certificate table and header checksum must be as Windows reads them, and,
against the authorities given (--signature-ca), its signer and its timestamp
must verify.
"""

import os
import subprocess
import zipfile

import pytest

from e2e.release import release_exe
from expected import scenarios
from harness import environments, wine
from harness.checks import check_listing, rerun_once

CONTENTS = ["list-capture-devices.exe", "README.md", "LICENSE"]
SCENARIO = scenarios.scenario("cp1252_upper_half")
PLATFORMS = ["win32", "win64"]


def zip_path(release, version, platform):
    return os.path.join(release, "list-capture-devices-%s-%s.zip" % (version, platform))


@pytest.fixture(scope="module")
def unpacked(release, release_version, tmp_path_factory):
    """Each platform's zip unpacked into a folder of its own: the program's path by platform."""
    programs = {}
    for platform in PLATFORMS:
        folder = tmp_path_factory.mktemp(platform)
        with zipfile.ZipFile(zip_path(release, release_version, platform)) as archive:
            archive.extractall(folder)
        programs[platform] = str(folder / CONTENTS[0])
    return programs


def test_checksums_match(release):
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=release, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    assert sums.returncode == 0, sums.stdout


@pytest.mark.parametrize("platform", PLATFORMS)
def test_zip_holds_the_program_readme_and_licence(release, release_version, platform):
    with zipfile.ZipFile(zip_path(release, release_version, platform)) as archive:
        assert sorted(archive.namelist()) == sorted(CONTENTS)


def test_zipped_32bit_program_passes_the_release_checks(unpacked, release_version):
    assert release_exe.problems_of(unpacked["win32"], release_version) == []


@pytest.mark.parametrize("platform", PLATFORMS)
def test_zipped_program_carries_its_signature_as_windows_reads_it(signed, unpacked, platform):
    assert release_exe.signature_problems(unpacked[platform]) == []


@pytest.mark.parametrize("platform", PLATFORMS)
def test_zipped_programs_signer_and_timestamp_verify(signed, signature_ca, unpacked, platform):
    if signature_ca is None:
        pytest.skip("no certificate authorities given to trust (--signature-ca): the signer is not checked")

    assert release_exe.trust_problems(unpacked[platform], signature_ca) == []


@pytest.mark.parametrize("platform", PLATFORMS)
def test_unpacked_program_lists_registered_devices(unpacked, wine_env, register_devices, platform):
    registration = register_devices(SCENARIO.video, SCENARIO.audio)

    check_listing(unpacked[platform], dict(wine_env, LC_ALL=SCENARIO.locale), wine.PIPE,
                  SCENARIO.bytes_on(wine.PIPE), registration)


@rerun_once
@pytest.mark.parametrize("platform", PLATFORMS)
def test_unpacked_program_lists_the_audio_servers_devices(unpacked, register_devices, audio_server, prefix,
                                                          platform):
    expected = scenarios.from_audio_server()
    assert expected is not None, scenarios.other_wine_note()
    registration = register_devices()

    check_listing(unpacked[platform], environments.environment(prefix, audio_server), wine.PIPE, expected,
                  registration, hints=scenarios.audio_server_hints)
