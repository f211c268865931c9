"""Signing the release and rebuilding it signed, as its maintainer and anyone
who rebuilds it would: on a copy of the source, with throwaway authorities
shaped like a real code-signer's (authorities.py) and a time-stamping
server of the tests' own, so that the tree itself never holds a signature.

The maintainer signs the programs of the release built here
(scripts/sign-release.sh), time-stamped, which writes the signatures into the
copy. The copy then builds, checks and rebuilds the signed release with its
own workflow (`cmake --workflow --preset release-signed`): the signer and the
timestamp verify against the throwaway root, the zipped programs run under
Wine, and a second build from a copy of the copy gives the same bytes. A
signature that does not fit must stop the signed build, naming the program
and the signature, with no zip and no checksums written; a rebuild 400 days
on, offline, with no authority handed to it, gives the same release.
"""

import dataclasses
import os
import secrets
import shutil
import subprocess

import pytest

from e2e.release import authorities, release_exe, timestamp_server
from harness import build, prefixes
from harness.checks import require

# Made anew for each run, so that finding it anywhere means it was copied there.
PASSWORD = secrets.token_hex(16)
PLATFORMS = ["win32", "win64"]


def run(copy, arguments, **options):
    """Runs a command in the copy; its output, with standard error, and its exit status."""
    result = subprocess.run(arguments, cwd=copy, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **options)
    return result.stdout, result.returncode


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A root, an intermediate authority, a code-signing certificate it issued
    for three days, whose key the password protects, and a time-stamping
    authority."""
    require("osslsigncode", "openssl", "sbverify", "faketime")
    return authorities.make(str(tmp_path_factory.mktemp("authorities")), PASSWORD)


@pytest.fixture(scope="module")
def timestamp_url(pki, tmp_path_factory):
    with timestamp_server.serve(str(tmp_path_factory.mktemp("timestamps")), pki.timestamper,
                                pki.timestamper_key) as url:
        yield url


@pytest.fixture(scope="module")
def copy(tmp_path_factory):
    """A copy of the source, in a temporary folder of the module's own,
    deleted with its builds and their Wine prefix after the module, once the
    prefix's server, which would write its registry there as it ends, is
    ended: the copy is this module's own."""
    path = str(tmp_path_factory.mktemp("signing") / "source")
    build.copy_source(path)
    yield path
    prefix = os.path.join(path, "build", "release-signed", "wine-prefix")
    if prefixes.is_whole(prefix):
        prefixes.end_server(prefix)
    shutil.rmtree(path)


@pytest.fixture(scope="module")
def signatures(copy, release, release_version, pki, timestamp_url):
    """The signatures of this release's programs, written into the copy: their folder."""
    output, status = run(copy, ["bash", "scripts/sign-release.sh", "--cert", pki.signer_chain, "--key",
                                pki.signer_key, "--timestamp", timestamp_url, "--release", release],
                         env=dict(os.environ, RELEASE_SIGNING_PASSWORD=PASSWORD))
    assert status == 0, output
    return os.path.join(copy, "release", "signatures", release_version)


@pytest.fixture(scope="module")
def environment():
    """What the copy's builds run with: the copy has no history to take a time from."""
    return dict(os.environ, SOURCE_DATE_EPOCH=build.source_date_epoch())


@pytest.fixture(scope="module")
def signed_release(copy, signatures, pki, environment):
    """The copy's signed release folder, built, checked and rebuilt by its own
    workflow, whose tests trust the throwaway root and run in the prefix of
    the copy's own build."""
    output, status = run(copy, ["cmake", "--preset", "release-signed",
                                "-DLIST_CAPTURE_DEVICES_SIGNATURE_CA=" + pki.root], env=environment)
    assert status == 0, output
    # Its tests check the signatures, run the zipped programs under Wine and
    # rebuild the signed release from a copy of the copy, byte for byte.
    output, status = run(copy, ["cmake", "--workflow", "--preset", "release-signed"], env=environment)
    assert status == 0, output
    return os.path.join(copy, "build", "release-signed")


def signed_program(signed_release, platform):
    return os.path.join(signed_release, "release", platform, "signed", "list-capture-devices.exe")


def written(signed_release):
    """The zips and checksums in the signed release folder."""
    return sorted(name for name in os.listdir(signed_release) if name.endswith(".zip") or name == "SHA256SUMS")


def test_signing_writes_one_signature_per_program_and_no_secret(copy, signatures, pki):
    assert sorted(os.listdir(signatures)) == ["list-capture-devices-%s.exe.p7s" % p for p in PLATFORMS]
    with open(pki.signer_key, "rb") as key:
        hidden = [key.read(), PASSWORD.encode()]
    for folder, _, names in os.walk(copy):
        for name in names:
            with open(os.path.join(folder, name), "rb") as copied:
                data = copied.read()
            assert not any(secret in data for secret in hidden), os.path.join(folder, name)


def test_signed_release_holds_the_zips_and_their_checksums(signed_release, release_version):
    assert written(signed_release) == ["SHA256SUMS"] + ["list-capture-devices-%s-%s.zip" % (
        release_version, platform) for platform in PLATFORMS]


@pytest.mark.parametrize("platform", PLATFORMS)
def test_removing_the_signature_gives_the_unsigned_program(release, signed_release, tmp_path, platform):
    stripped = str(tmp_path / "stripped.exe")
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed_program(signed_release, platform),
                    "-out", stripped], check=True, stdout=subprocess.DEVNULL)

    unsigned = os.path.join(release, "release", platform, "list-capture-devices.exe")
    offset = build.first_difference(unsigned, stripped)
    assert offset is None, "differs from the unsigned program first at byte %d" % offset


def test_a_changed_byte_fails_verification(signed_release, pki, tmp_path):
    changed = str(tmp_path / "changed.exe")
    shutil.copy(signed_program(signed_release, "win32"), changed)
    with open(changed, "r+b") as program:
        program.seek(4096)
        byte = program.read(1)
        program.seek(4096)
        program.write(bytes([byte[0] ^ 0xFF]))

    assert release_exe.trust_problems(changed, pki.root) != []


def source_of(signatures):
    """The copy of the source that holds the signatures' folder."""
    return os.path.dirname(os.path.dirname(os.path.dirname(signatures)))


def signature(signatures, platform):
    return os.path.join(signatures, "list-capture-devices-%s.exe.p7s" % platform)


def read(path):
    with open(path, "rb") as spoilt:
        return spoilt.read()


def write(path, data):
    with open(path, "wb") as spoilt:
        spoilt.write(data)


@dataclasses.dataclass(frozen=True)
class Spoilt:
    """A way a signature can fail to fit: the file spoilt, given the
    signatures' folder; what it becomes, given its bytes and that folder; and
    the programs whose failure may be reported."""
    where: object
    spoil: object
    programs: tuple


def cut_short(data, signatures):
    return data[:len(data) // 2]


SPOILT = [
    pytest.param(Spoilt(lambda signatures: os.path.join(source_of(signatures), "src", "list-capture-devices.rc"),
                        lambda data, signatures: data.replace(b"Lists the video", b"Lists every video"),
                        tuple(PLATFORMS)), id="source_changed_after_signing"),
    pytest.param(Spoilt(lambda signatures: signature(signatures, "win64"),
                        lambda data, signatures: read(signature(signatures, "win32")), ("win64",)),
                 id="other_architectures_signature"),
    pytest.param(Spoilt(lambda signatures: signature(signatures, "win32"), lambda data, signatures: b"", ("win32",)),
                 id="empty_signature"),
    pytest.param(Spoilt(lambda signatures: signature(signatures, "win64"), cut_short, ("win64",)),
                 id="truncated_signature"),
]


def signed_build(copy, environment, command=()):
    """Configures and builds the copy's signed release, with no authority
    handed to it, run by `command` (a clock set on, no network): its output
    and exit status."""
    output, status = run(copy, list(command) + ["cmake", "--preset", "release-signed",
                                                "-ULIST_CAPTURE_DEVICES_SIGNATURE_CA"], env=environment)
    if status == 0:
        output, status = run(copy, list(command) + ["cmake", "--build", "--preset", "release-signed"],
                             env=environment)
    return output, status


def refusal_problems(output, status, signatures, signed_release, programs):
    """What is wrong with a signed build that should have refused a signature of one of `programs`."""
    if status == 0:
        return ["the build passed:\n" + output]
    message = " ".join(output[output.find("CMake Error"):].split())
    named = [platform for platform in programs
             if "The signature %s does not fit %s" % (
                 signature(signatures, platform),
                 os.path.join(signed_release, "release", platform, "list-capture-devices.exe")) in message]
    problems = [] if named else ["no message names the program and its signature file:\n" + output]
    if written(signed_release):
        problems.append("it wrote %s" % written(signed_release))
    return problems


@pytest.mark.parametrize("spoilt", SPOILT)
def test_a_signature_that_does_not_fit_stops_the_signed_build(copy, signatures, signed_release, environment, spoilt):
    path = spoilt.where(signatures)
    original = read(path)
    write(path, spoilt.spoil(original, signatures))
    try:
        output, status = run(copy, ["cmake", "--build", "--preset", "release-signed"], env=environment)
    finally:
        write(path, original)

    assert refusal_problems(output, status, signatures, signed_release, spoilt.programs) == []


def test_signatures_for_another_version_only_stop_the_signed_build(copy, signatures, signed_release, environment):
    other = os.path.join(os.path.dirname(signatures), "0.0.1")
    os.rename(signatures, other)
    try:
        output, status = run(copy, ["cmake", "--preset", "release-signed"], env=environment)
    finally:
        os.rename(other, signatures)

    assert status != 0, output
    assert signatures in " ".join(output.split()), output
    assert written(signed_release) == []


# Years later: the signer's certificate (valid for three days) has expired,
# and the build may have no network and no authority to trust. Root makes a
# network namespace as it is (in a chroot it may make no user namespace);
# anyone else in a user namespace of their own.
LATER = ["unshare", "--net"] + (["--map-root-user"] if os.geteuid() != 0 else []) + ["faketime", "+400 days"]


def test_a_rebuild_400_days_on_offline_gives_the_same_release(copy, signed_release, environment):
    output, status = signed_build(copy, environment)
    assert status == 0, output
    today = {name: read(os.path.join(signed_release, name)) for name in written(signed_release)}

    output, status = signed_build(copy, environment, LATER)

    assert status == 0, output
    assert {name: read(os.path.join(signed_release, name)) for name in written(signed_release)} == today


def test_a_signature_cut_short_is_still_refused_400_days_on(copy, signatures, signed_release, environment):
    path = signature(signatures, "win64")
    original = read(path)
    write(path, cut_short(original, signatures))
    try:
        output, status = signed_build(copy, environment, LATER)
    finally:
        write(path, original)

    assert refusal_problems(output, status, signatures, signed_release, ("win64",)) == []
