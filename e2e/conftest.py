"""The fixtures of the checks of the Windows program from outside, under Wine,
whose COM runtime, system device enumerator and console are the real ones.

Their options are registered in the project root's conftest.py, which skips
a test that names the fixture of an option not given (program, unit_tests,
release, release_version, signed) before any fixture is set up, so that
without the option nothing is made. A test whose tools are missing is
skipped with the reason, and fails when CI=true.
"""

import os
import shlex

import pytest

from expected import scenarios
from harness import audio, environments, machine, prefixes, registry
from harness.checks import prefix_of, require


OTHER_WINE_SAID = pytest.StashKey[bool]()


def option_path(request, name):
    return os.path.abspath(request.config.getoption(name))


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
    return request.config.getoption("release_version")


@pytest.fixture(scope="session")
def release_preset(request):
    return request.config.getoption("release_preset")


@pytest.fixture(scope="session")
def signature_ca(request):
    """The certificate authorities to verify signers and timestamps against, or None."""
    value = request.config.getoption("signature_ca")
    return os.path.abspath(value) if value else None


@pytest.fixture(scope="session")
def signed(request):
    """Skips the test where osslsigncode, which reads the release's signatures, is missing."""
    require("osslsigncode")


@pytest.fixture(scope="session")
def prefix(request):
    """The Wine prefix (harness.checks.prefix_of), made where it is not yet,
    and held in use for the session: no CTest set-up ends its server."""
    require("wine")
    path = prefixes.usable_path(prefix_of(request.config))
    prefixes.create(path)
    with prefixes.in_use(path):
        yield path


@pytest.fixture(scope="module")
def wine_env(prefix):
    """The prefix's Wine server up for the module's tests (CTest's, or one
    started for them, which ends by itself: other tests beside them may use
    it), and the environment of its processes: code page 1252, registered
    devices only."""
    env = environments.registered_only(prefix)
    prefixes.start_server(env)
    return env


@pytest.fixture
def register_devices(wine_env, tmp_path):
    """The prefix's turn, held for the test, so that what it registers is what
    it lists; and the function that registers the video and audio devices
    given in place of every registered one, returning the Registration
    (harness.registry)."""
    with prefixes.turn(wine_env["WINEPREFIX"]) as turn:
        yield lambda video=(), audio=(): registry.register(turn, wine_env, str(tmp_path / "devices.reg"), video,
                                                           audio)


@pytest.fixture(scope="module")
def audio_server():
    """A private PulseAudio server with the microphones and speakers of
    expected/scenarios.py; its address."""
    require("wine", "pulseaudio", "pactl")
    with audio.server(scenarios.MICROPHONES, scenarios.SPEAKERS) as address:
        yield address


def check_command(item):
    """The pytest command, from the project root, that runs this check alone
    with the options of this run: what CTest gave it, paths and all."""
    options = [argument for argument in item.config.invocation_params.args if argument.startswith("--")]
    return " ".join(shlex.quote(word) for word in ["python3", "-m", "pytest", item.nodeid] + options)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failure says how to run the check again; the first one also says
    so where this Wine is not the one the expected output was written for."""
    report = (yield).get_result()
    if not report.failed:
        return
    report.sections.append(("To run this check again, from the project root", check_command(item)))
    if not item.config.stash.get(OTHER_WINE_SAID, False):
        item.config.stash[OTHER_WINE_SAID] = True
        note = None if machine.missing("wine") else scenarios.other_wine_note()
        if note:
            report.sections.append(("Wine version", note))
