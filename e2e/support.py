"""What the tests share besides their fixtures: skips for tools that are
missing, and a run of the listing, on a pipe or a console."""

import collections
import os
import signal
import subprocess
import warnings

import pytest

from e2e.scenarios import Output
from harness import signal_deaths, terminal

# Seconds one run of the listing may take before it is taken for a hang, far
# above a second, what a 32-bit process takes under qemu-i386.
LISTING_TIME_LIMIT = 120

# What a run of the listing wrote to its standard output, how it ended, and
# what it wrote to standard error.
Listing = collections.namedtuple("Listing", "written returncode stderr timed_out")


class RanOnceMore(UserWarning):
    """Wine's process died of a Unix signal after the whole listing, and the run was tried a second time."""


def require(reason):
    """Skips the test where a tool is missing (`reason`); with CI=true, fails it."""
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def listing_once(command, env, output, timeout):
    """Runs a listing command with standard output on a pipe or on a pseudo-terminal, which Wine makes its console."""
    if output is Output.CONSOLE:
        result = terminal.run(command, env, timeout=timeout)
        return Listing(result.shown, result.returncode, result.stderr, result.timed_out)
    try:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        return Listing(expired.stdout or b"", -signal.SIGKILL, expired.stderr or b"", True)
    return Listing(result.stdout, result.returncode, result.stderr, False)


def listing_run(command, env, output, expected, timeout=LISTING_TIME_LIMIT):
    """Runs a listing command, and once more where its Wine process died of a
    Unix signal after writing the `expected` bytes (harness/signal_deaths.py),
    which the report's warnings say."""
    return signal_deaths.run(lambda: listing_once(command, env, output, timeout),
                             lambda result: result.written == expected,
                             lambda why: warnings.warn(RanOnceMore(why)))
