"""What the pytest checks share besides their fixtures: skips for tools that
are missing, the prefix they run in, and the check of a listing, whose
failure says what happened and how to run it again by hand."""

import os
import re

import pytest

from harness import exit_crash, prefixes, registry, report, wine

# Seconds one run may take before it is taken for a hang, far above a second,
# what a 32-bit process takes under qemu-i386.
TIME_LIMIT = 120

# At a check where Wine's exit crash may strike (harness/exit_crash.py).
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


def require_tool(reason):
    """Skips the test where a tool is missing (`reason`, None where none is); with CI=true, fails it."""
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def check_listing(program, env, output, expected, arguments=(), timeout=TIME_LIMIT):
    """Runs the program with standard output on `output` (wine.PIPE or
    wine.CONSOLE); returns its Run, whole when it wrote the `expected` bytes
    and exited with status 0.

    Where it is not whole, this raises WineExitCrash where Wine's exit crash
    may be what ended it (harness/exit_crash.py); else it prints how the run
    ended, what it wrote and what Wine said, runs the program once more with
    Wine's error channel on to show what Wine says then (unless the first was
    killed for its time), and prints how to run it again by hand: pytest
    shows all of it beside the failure. The second run never counts.
    """
    run = wine.run(program, arguments, env, stdout=output, timeout=timeout)
    if run.output == expected and run.returncode == 0:
        return run
    exit_crash.raise_if_struck(program, run, expected)
    before = registry.replays(env["WINEPREFIX"])
    if env.get("PULSE_SERVER") != wine.no_audio_server(env["WINEPREFIX"]):
        before = ["# the check's private audio server ends with the check: run the check again (its pytest "
                  "command follows the failure)"] + before
    print(report.describe("the run that counts, with Wine's debug channels as the checks set them (%s)"
                          % env.get("WINEDEBUG"), run, expected, before))
    if not run.timed_out:
        again = wine.run(program, arguments, dict(env, WINEDEBUG=wine.ERRORS_ON), stdout=output, timeout=timeout)
        print(report.describe("run once more with Wine's error channel on (it does not count), it %s" % (
            "wrote the expected output" if again.output == expected else "did not write the expected output"),
            again, expected, before))
    return run


def writes_to(log, path_pattern):
    """The write calls in strace's log, by any process of the run, to a file whose path matches."""
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % path_pattern)
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]
