"""The Windows program checked from outside, under Wine, whose COM runtime, system
device enumerator and console are the real ones.

Each test names what it checks through an option (--program, --unit-tests,
--release); a test whose option is not given is skipped. A test whose tools are
missing is skipped with the reason, and fails when CI=true. When every test of
a run is skipped, pytest exits with 77, which CTest reports as skipped.
"""

import os
import shutil

import pytest

from e2e import scenarios
from e2e.support import require
from winedriver import audio, wine

ALL_SKIPPED = 77


def pytest_addoption(parser):
    group = parser.getgroup("list-capture-devices")
    group.addoption("--program", help="the list-capture-devices.exe to run under Wine")
    group.addoption("--unit-tests", help="the unit_tests.exe of the same build, to run under Wine")
    group.addoption("--release", help="the release folder, with the zips and SHA256SUMS")
    group.addoption("--release-version", help="the version the release and its program carry")
    group.addoption("--release-preset", default="release",
                    help="the preset that built the release, and that rebuilds it (default: %(default)s)")
    group.addoption("--signed", action="store_true", help="the release's programs are signed: check the signatures")
    group.addoption("--signature-ca",
                    help="the certificate authorities that signatures are verified against (default: the system's)")
    group.addoption("--prefix", default="build/wine-tests/prefix",
                    help="the Wine prefix, created unless it is there (default: %(default)s)")


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != pytest.ExitCode.OK:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = ALL_SKIPPED


def option_path(request, name):
    value = request.config.getoption(name)
    if not value:
        pytest.skip("no --%s given" % name.replace("_", "-"))
    return os.path.abspath(value)


@pytest.fixture(scope="session")
def program(request):
    return option_path(request, "program")


@pytest.fixture(scope="session")
def unit_tests(request):
    return option_path(request, "unit_tests")


@pytest.fixture(scope="session")
def release(request):
    return option_path(request, "release")


@pytest.fixture(scope="session")
def release_version(request):
    version = request.config.getoption("release_version")
    if not version:
        pytest.skip("no --release-version given")
    return version


@pytest.fixture(scope="session")
def release_preset(request):
    return request.config.getoption("release_preset")


@pytest.fixture(scope="session")
def signature_ca(request):
    """The CA file to verify signatures against, or None for the system's."""
    value = request.config.getoption("signature_ca")
    return os.path.abspath(value) if value else None


@pytest.fixture(scope="session")
def signed(request):
    """Skips the test unless the release is signed."""
    if not request.config.getoption("signed"):
        pytest.skip("the release is not signed (no --signed given)")
    if shutil.which("osslsigncode") is None:
        require("osslsigncode is missing: run scripts/setup.sh (Debian osslsigncode)")


@pytest.fixture(scope="session")
def prefix(request):
    """The Wine prefix, made once and shared by every test and both Windows programs."""
    require(wine.missing())
    path = os.path.abspath(request.config.getoption("prefix"))
    wine.create_prefix(path)
    return path


@pytest.fixture(scope="module")
def wine_env(prefix):
    """A Wine server for the module's tests, and the environment of its processes:
    code page 1252, registered devices only."""
    env = wine.environment(prefix, wine.no_audio_server(prefix))
    with wine.server(env):
        yield env


@pytest.fixture(scope="module")
def audio_server(prefix):
    """A private PulseAudio server with the microphones and speakers of
    e2e/scenarios.py; its address."""
    require(wine.missing(("pulseaudio", "packages pulseaudio, pulseaudio-utils")))
    directory = os.path.join(os.path.dirname(prefix), "audio-server-%d" % os.getpid())
    with audio.server(directory, scenarios.MICROPHONES, scenarios.SPEAKERS) as address:
        yield address
