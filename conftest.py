"""The options of the checks in e2e/, registered at the project root, where
pytest reads them whatever it is asked to run: `python3 -m pytest --help`
lists them under "list-capture-devices".

Each test names what it checks through an option (--program, --unit-tests,
--release, --release-version, --signed), whose value it takes from the
fixture of the same name (e2e/conftest.py); a test that names such a fixture,
itself or through another, is skipped when the option is not given, before
any of its fixtures is set up, so that nothing (no Wine prefix) is made for
it. A program that is not there, or is no Windows program, is a usage error
at once. When every test of a run is skipped, pytest exits with 77, which
CTest reports as skipped.

A check that changes the kernel's state outside its own folders (marked
machine_state: the binfmt_misc entries of tests/tools) runs only with
--machine-state, so that a plain `python3 -m pytest`, even as root, leaves
the machine as it found it.
"""

import pytest

from harness import pe, prefixes
from harness.checks import prefix_of

ALL_SKIPPED = 77

# The fixtures named after the option that gives each its value.
OPTION_FIXTURES = ("program", "unit_tests", "release", "release_version", "signed")


def pytest_addoption(parser):
    group = parser.getgroup("list-capture-devices")
    group.addoption("--program", help="the list-capture-devices.exe to run under Wine")
    group.addoption("--unit-tests", help="the unit_tests.exe of the same build, to run under Wine")
    group.addoption("--release", help="the release folder, with the zips and SHA256SUMS")
    group.addoption("--release-version", help="the version the release and its program carry")
    group.addoption("--release-preset", default="release",
                    help="the preset that built the release, and that rebuilds it (default: %(default)s)")
    group.addoption("--signed", action="store_true", help="the release's programs are signed: check the signatures")
    group.addoption("--signature-ca", help="the certificate authorities that signers and timestamps are verified "
                    "against (none: not checked)")
    group.addoption("--prefix",
                    help="the Wine prefix, made in a new or empty folder, or used where the harness made it "
                    "before; any other folder is refused, untouched (default: the prefix of the build that holds "
                    "--program, --unit-tests or --release, as CTest's tests use it)")
    group.addoption("--machine-state", action="store_true",
                    help="also run the checks that change the kernel's state outside their own folders "
                    "(binfmt_misc entries, removed after each); as root")


def pytest_configure(config):
    # A folder that is there but not the harness's own is refused before
    # anything in it is touched.
    try:
        prefix = prefix_of(config)
        if prefix:
            prefixes.usable_path(prefix)
    except prefixes.Refused as refused:
        raise pytest.UsageError("--prefix: %s" % refused)
    for option in ("program", "unit_tests"):
        path = config.getoption(option)
        problem = path and pe.problem(path)
        if problem:
            raise pytest.UsageError("--%s=%s: %s" % (option.replace("_", "-"), path, problem))


def pytest_collection_modifyitems(config, items):
    # A skip mark is heeded before any fixture is set up; a skip in a fixture
    # comes after the session's fixtures, the Wine prefix among them.
    machine_state = pytest.mark.skip(reason="changes the kernel's state (binfmt_misc entries): run it with "
                                     "--machine-state")
    for item in items:
        missing = [name for name in OPTION_FIXTURES if name in item.fixturenames and not config.getoption(name)]
        if missing:
            item.add_marker(pytest.mark.skip(reason="no --%s given" % missing[0].replace("_", "-")))
        if item.get_closest_marker("machine_state") and not config.getoption("machine_state"):
            item.add_marker(machine_state)


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != pytest.ExitCode.OK:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = ALL_SKIPPED
