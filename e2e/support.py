"""What the tests share besides their fixtures: skips for tools that are
missing, and the runs of a Windows program that the tests check. A listing
is tried once more where its Wine process died of a Unix signal after a
whole run, where harness/signal_deaths.py says that may be Wine's own exit
crash; the report's warnings say so. The other runs list registered devices
only, where that rule never applies."""

import collections
import os
import re
import signal
import subprocess
import time
import warnings

import pytest

from e2e.scenarios import Output
from harness import evidence, googletest, prefixes, signal_deaths, terminal, wine

# Seconds one run may take before it is taken for a hang, far above a second,
# what a 32-bit process takes under qemu-i386.
TIME_LIMIT = 120

# What a run wrote to its standard output (or None where that cannot be read
# back), how it ended, what it wrote to standard error, and how many seconds
# it took.
Listing = collections.namedtuple("Listing", "written returncode stderr timed_out seconds")


class RanOnceMore(UserWarning):
    """Wine's process died of a Unix signal after the whole run, and the run was tried a second time."""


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


def require(reason):
    """Skips the test where a tool is missing (`reason`); with CI=true, fails it."""
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def once_more(why):
    warnings.warn(RanOnceMore(why))


def run_once(command, env, stdout=subprocess.PIPE, close_stdout=False, timeout=TIME_LIMIT):
    """Runs a command with standard output on a pipe, on the file given, or closed."""
    began = time.monotonic()
    try:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                timeout=timeout, preexec_fn=(lambda: os.close(1)) if close_stdout else None)
    except subprocess.TimeoutExpired as expired:
        return Listing(expired.stdout or b"", -signal.SIGKILL, expired.stderr or b"", True, time.monotonic() - began)
    return Listing(result.stdout, result.returncode, result.stderr, False, time.monotonic() - began)


def listing_once(command, env, output, timeout):
    """Runs a listing command with standard output on a pipe or on a pseudo-terminal, which Wine makes its console."""
    if output is Output.CONSOLE:
        result, seconds = evidence.timed(lambda: terminal.run(command, env, timeout=timeout))
        return Listing(result.shown, result.returncode, result.stderr, result.timed_out, seconds)
    return run_once(command, env, timeout=timeout)


def listing_run(program, env, output, expected, arguments=(), timeout=TIME_LIMIT):
    """Runs the program on a pipe or a console; whole when it wrote the `expected` bytes.

    Where the run that counts is not whole, or did not exit with status 0,
    and was not killed for its time, this prints how it ended and what it
    wrote, and runs the program once more with Wine's error channel on,
    printing what Wine said then: pytest shows both beside the failure, and
    the second run never counts.
    """
    command = wine.command(program, arguments)
    result = signal_deaths.run(program, env, lambda: listing_once(command, env, output, timeout),
                               lambda result: result.written == expected, once_more)
    if (result.written != expected or result.returncode != 0) and not result.timed_out:
        print(evidence.report("the run that counts, with Wine's debug channels as the tests set them (%s)"
                              % env.get("WINEDEBUG"), result.returncode, result.seconds, result.written, expected,
                              result.stderr))
        again = listing_once(command, dict(env, WINEDEBUG=evidence.ERRORS_ON), output, timeout)
        print(evidence.report("run once more with Wine's error channel on (it does not count), it %s" % (
            "wrote the expected output" if again.written == expected else "did not write the expected output"),
            again.returncode, again.seconds, again.written, expected, again.stderr))
    return result


def other_output_run(program, env, where):
    """Runs the program with standard output on a file (`where` is its path),
    "/dev/null", "/dev/full" or "closed"; the file's bytes are `written`."""
    command = wine.command(program)
    if where == "closed":
        return run_once(command, env, stdout=None, close_stdout=True)
    with open(where, "wb") as target:
        result = run_once(command, env, stdout=target)
    if where.startswith("/dev/"):
        return result
    with open(where, "rb") as written:
        return result._replace(written=written.read())


def writes_to(log, path_pattern):
    """The write calls, by any process of the run, to a file whose path matches."""
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % path_pattern)
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]


def write_count_run(program, env, where, log):
    """Runs the program under strace with standard output on /dev/null or a
    console (`where`: "dev_null" or "console"); returns the run and its
    writes to standard output."""
    command = ["strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64,pwritev", "-o", log] + wine.command(
        program)
    if where == "console":
        result, seconds = evidence.timed(lambda: terminal.run(command, env, timeout=TIME_LIMIT))
        result = Listing(None, result.returncode, result.stderr, result.timed_out, seconds)
    else:
        with open("/dev/null", "wb") as null:
            result = run_once(command, env, stdout=null)
    return result, writes_to(log, r"/dev/pts/\d+" if where == "console" else re.escape("/dev/null"))


def no_console_run(unit_tests, env):
    """Runs the unit tests with no standard handle on a terminal, so that Wine
    gives them no console."""
    return googletest.run(wine.command(unit_tests), env, TIME_LIMIT, input_on_terminal=False)
