"""Signing the release and rebuilding it signed, as its maintainer and anyone
who rebuilds it would: on a copy of the source, with a certificate made for
the test and thrown away, so that the tree itself never holds a signature.

The maintainer signs the programs of the release built here
(scripts/sign-release.sh), which writes the signatures into the copy. The copy
then builds, checks and rebuilds the signed release with its own workflow
(`cmake --workflow --preset release-signed`): the signatures verify, the zipped
programs run under Wine, and a second build from a copy of the copy gives the
same bytes. A signature that does not fit must stop the signed build, naming
the program and the signature, with no zip and no checksums written.
"""

import os
import secrets
import shutil
import subprocess

import pytest

from e2e.support import require
from harness import build

COPY = os.path.join(build.ROOT, "build", "signing", "source")
# Made anew for each run, so that finding it anywhere means it was copied there.
PASSWORD = secrets.token_hex(16)
PLATFORMS = ["win32", "win64"]


def run(arguments, **options):
    """Runs a command in the copy; its output, with standard error, and its exit status."""
    result = subprocess.run(arguments, cwd=COPY, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **options)
    return result.stdout, result.returncode


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed code-signing certificate and its key, which a password protects."""
    if shutil.which("osslsigncode") is None or shutil.which("openssl") is None:
        require("osslsigncode or openssl is missing: run scripts/setup.sh (Debian osslsigncode, openssl)")
    folder = tmp_path_factory.mktemp("certificate")
    cert, key = str(folder / "cert.pem"), str(folder / "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj",
                    "/CN=list-capture-devices throwaway signer", "-addext", "keyUsage=digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning", "-passout", "env:RELEASE_SIGNING_PASSWORD",
                    "-keyout", key, "-out", cert], env=dict(os.environ, RELEASE_SIGNING_PASSWORD=PASSWORD),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


@pytest.fixture(scope="module")
def signatures(release, release_version, certificate):
    """The copy of the source, with the signatures of this release's programs in it: their folder."""
    build.copy_source(COPY)
    cert, key = certificate
    output, status = run(["bash", "scripts/sign-release.sh", "--cert", cert, "--key", key, "--release", release],
                         env=dict(os.environ, RELEASE_SIGNING_PASSWORD=PASSWORD))
    assert status == 0, output
    return os.path.join(COPY, "release", "signatures", release_version)


@pytest.fixture(scope="module")
def environment():
    """What the copy's builds run with: the copy has no history to take a time from."""
    return dict(os.environ, SOURCE_DATE_EPOCH=build.source_date_epoch())


@pytest.fixture(scope="module")
def signed_release(signatures, certificate, prefix, environment):
    """The copy's signed release folder, built, checked and rebuilt by its own
    workflow, which verifies against the throwaway certificate."""
    output, status = run(["cmake", "--preset", "release-signed",
                          "-DLIST_CAPTURE_DEVICES_SIGNATURE_CA=" + certificate[0],
                          "-DLIST_CAPTURE_DEVICES_WINE_PREFIX=" + prefix], env=environment)
    assert status == 0, output
    # Its tests check the signatures, run the zipped programs under Wine and
    # rebuild the signed release from a copy of the copy, byte for byte.
    output, status = run(["cmake", "--workflow", "--preset", "release-signed"], env=environment)
    assert status == 0, output
    return os.path.join(COPY, "build", "release-signed")


def signed_program(signed_release, platform):
    return os.path.join(signed_release, "release", platform, "signed", "list-capture-devices.exe")


def written(signed_release):
    """The zips and checksums in the signed release folder."""
    return sorted(name for name in os.listdir(signed_release) if name.endswith(".zip") or name == "SHA256SUMS")


def test_signing_writes_one_signature_per_program_and_no_secret(signatures, certificate):
    assert sorted(os.listdir(signatures)) == ["list-capture-devices-%s.exe.p7s" % p for p in PLATFORMS]
    with open(certificate[1], "rb") as key:
        hidden = [key.read(), PASSWORD.encode()]
    for folder, _, names in os.walk(COPY):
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


def test_a_changed_byte_fails_verification(signed_release, certificate, tmp_path):
    changed = str(tmp_path / "changed.exe")
    shutil.copy(signed_program(signed_release, "win32"), changed)
    with open(changed, "r+b") as program:
        program.seek(4096)
        byte = program.read(1)
        program.seek(4096)
        program.write(bytes([byte[0] ^ 0xFF]))

    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate[0], "-in", changed],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    assert verified.returncode != 0, verified.stdout


def signature(signatures, platform):
    return os.path.join(signatures, "list-capture-devices-%s.exe.p7s" % platform)


def read(path):
    with open(path, "rb") as spoilt:
        return spoilt.read()


def write(path, data):
    with open(path, "wb") as spoilt:
        spoilt.write(data)


# Each way a signature can fail to fit: the file spoilt (given the signatures'
# folder), what it becomes, and the programs whose failure may be reported.
SPOILT = {
    "source_changed_after_signing": (lambda signatures: os.path.join(COPY, "src", "list-capture-devices.rc"),
                                     lambda data, signatures: data.replace(b"Lists the video", b"Lists every video"),
                                     PLATFORMS),
    "other_architectures_signature": (lambda signatures: signature(signatures, "win64"),
                                      lambda data, signatures: read(signature(signatures, "win32")), ["win64"]),
    "empty_signature": (lambda signatures: signature(signatures, "win32"), lambda data, signatures: b"", ["win32"]),
    "truncated_signature": (lambda signatures: signature(signatures, "win64"),
                            lambda data, signatures: data[:len(data) // 2], ["win64"]),
}


@pytest.mark.parametrize("spoilt", SPOILT.values(), ids=SPOILT.keys())
def test_a_signature_that_does_not_fit_stops_the_signed_build(signatures, signed_release, environment, spoilt):
    where, spoil, platforms = spoilt
    path = where(signatures)
    original = read(path)
    write(path, spoil(original, signatures))
    try:
        output, status = run(["cmake", "--build", "--preset", "release-signed"], env=environment)
    finally:
        write(path, original)

    assert status != 0, output
    message = " ".join(output[output.find("CMake Error"):].split())
    named = [platform for platform in platforms
             if "The signature %s does not fit %s" % (
                 signature(signatures, platform),
                 os.path.join(signed_release, "release", platform, "list-capture-devices.exe")) in message]
    assert named, "no message names the program and its signature file:\n" + output
    assert written(signed_release) == []


def test_signatures_for_another_version_only_stop_the_signed_build(signatures, signed_release, environment):
    other = os.path.join(os.path.dirname(signatures), "0.0.1")
    os.rename(signatures, other)
    try:
        output, status = run(["cmake", "--preset", "release-signed"], env=environment)
    finally:
        os.rename(other, signatures)

    assert status != 0, output
    assert signatures in " ".join(output.split()), output
    assert written(signed_release) == []
