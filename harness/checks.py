"""What the pytest checks share besides their fixtures: the prefix they run
in, skips for tools that are missing, and the check of a listing, whose
failure says what happened and how to run it again by hand."""

import os
import re

import pytest

from harness import environments, machine, prefixes, report, wine
from harness.wine import TIME_LIMIT

# At a check where Wine's exit crash may strike (harness/report.py).
rerun_once = pytest.mark.flaky(reruns=1)


def prefix_of(config):
    """The Wine prefix the checks run in: --prefix, else the one of the build
    that holds what they check, or None where they check nothing of a build."""
    if config.getoption("prefix"):
        return config.getoption("prefix")
    for option in ("program", "unit_tests", "release"):
        path = config.getoption(option)
        if path:
            return prefixes.of_build(path)
    return None


def require(*tools):
    """Skips the test where one of the tools is missing (machine.missing); with CI=true, fails it."""
    reason = machine.missing(*tools)
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def check_listing(program, env, stdout, expected, registration, arguments=(), hints=None, timeout=TIME_LIMIT):
    """Runs the program with standard output on `stdout` (wine.PIPE or
    wine.CONSOLE) and returns its Run where it wrote the `expected` bytes
    and exited with status 0; else fails the check.

    `registration` is the Registration of the devices it lists, or None.
    Where Wine's exit crash may be what ended the run, this raises
    WineExitCrash; else the failure says how the run ended, what it wrote,
    `hints(output)` where given, what Wine said in a second run with its
    error channel on (unless the first was killed for its time), which does
    not count, and the commands that run it again by hand.
    """
    run = wine.run(program, arguments, env, stdout=stdout, timeout=timeout)
    if run.stdout == expected and run.returncode == 0:
        return run
    before = [registration.replay()] if registration else []
    if env.get("PULSE_SERVER") != environments.no_audio_server(env["WINEPREFIX"]):
        before.insert(0, "# the check's private audio server ends with the check: run the check again (its pytest "
                      "command follows the failure)")
    first = report.describe("the run that counts, with Wine's debug channels as the checks set them (%s)"
                            % env.get("WINEDEBUG"), run, expected, before=before)
    if report.is_exit_crash(program, run, expected):
        raise report.WineExitCrash("%s\n%s" % (report.died_of(run.returncode, " after the program's whole output"),
                                               first))
    lines = [first, "It wrote:   %r" % run.stdout, "Expected:   %r" % expected]
    lines += hints(run.stdout) if hints else []
    if not run.timed_out:
        again = wine.run(program, arguments, dict(env, WINEDEBUG=environments.ERRORS_ON), stdout=stdout,
                         timeout=timeout)
        lines.append(report.describe("run once more with Wine's error channel on (it does not count), it %s" % (
            "wrote the expected output" if again.stdout == expected else "did not write the expected output"),
            again, expected, before=before))
    pytest.fail("\n".join(lines))


def writes_to(log, path_pattern):
    """The write calls in strace's log, by any process of the run, to a file whose path matches."""
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % path_pattern)
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]
