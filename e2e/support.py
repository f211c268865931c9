"""What the tests share besides their fixtures: skips for tools that are
missing, and the runs of a Windows program that the tests check, each tried
once more where its Wine process died of a Unix signal after a whole run,
where harness/signal_deaths.py says that may be Wine's own exit crash; the
report's warnings say so."""

import collections
import os
import re
import signal
import subprocess
import time
import warnings

import pytest

from e2e.scenarios import Output
from harness import evidence, googletest, signal_deaths, terminal, wine

# Seconds one run may take before it is taken for a hang, far above a second,
# what a 32-bit process takes under qemu-i386.
TIME_LIMIT = 120

# What a run wrote to its standard output (or None where that cannot be read
# back), how it ended, what it wrote to standard error, and how many seconds
# it took.
Listing = collections.namedtuple("Listing", "written returncode stderr timed_out seconds")


class RanOnceMore(UserWarning):
    """Wine's process died of a Unix signal after the whole run, and the run was tried a second time."""


def require(reason):
    """Skips the test where a tool is missing (`reason`); with CI=true, fails it."""
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def wait_for(condition, seconds):
    """Whether `condition()` came true within `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def children(parent, name):
    """The process IDs of the children of the process `parent` that run under
    the name `name` (Wine gives a program its own once it is connected to
    its server); Linux keeps the first 15 bytes of a name."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            # Bytes, as Linux keeps them: it may cut a name mid-character.
            with open("/proc/%s/stat" % entry, "rb") as stat:
                text = stat.read()
        except OSError:  # gone meanwhile
            continue
        comm, fields = text[text.index(b"(") + 1:text.rindex(b")")], text[text.rindex(b")") + 2:].split()
        if comm == os.fsencode(name)[:15] and int(fields[1]) == parent:
            found.append(int(entry))
    return found


def prefix_processes(prefix):
    """The processes that run with `prefix` as their Wine prefix, its server
    among them, a line each: process ID, state, command line."""
    rows = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if ("WINEPREFIX=" + prefix).encode() not in environ.read().split(b"\0"):
                    continue
            # Read as bytes: the process's name in it may be cut mid-character.
            with open("/proc/%s/stat" % entry, "rb") as stat:
                state = stat.read().rsplit(b")", 1)[1].split()[0].decode()
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                command = cmdline.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
        except (OSError, IndexError):  # gone meanwhile, or not ours to look into
            continue
        rows.append("%s %s %s" % (entry, state, command))
    return rows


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
    and was not killed for its time, this prints how it ended and what state
    it left, and runs the program once more with Wine's error channel on,
    printing what Wine said then: pytest shows both beside the failure, and
    the second run never counts.
    """
    command = wine.command(program, arguments)
    result = signal_deaths.run(program, env, lambda: listing_once(command, env, output, timeout),
                               lambda result: result.written == expected, once_more)
    if (result.written != expected or result.returncode != 0) and not result.timed_out:
        prefix = env["WINEPREFIX"]
        print(evidence.report("the run that counts, with Wine's debug channels as the tests set them (%s)"
                              % env.get("WINEDEBUG"), result.returncode, result.seconds, result.written, expected,
                              result.stderr, prefix, watch_server=True))
        again = listing_once(command, dict(env, WINEDEBUG=evidence.ERRORS_ON), output, timeout)
        print(evidence.report("run once more with Wine's error channel on (it does not count), it %s" % (
            "wrote the expected output" if again.written == expected else "did not write the expected output"),
            again.returncode, again.seconds, again.written, expected, again.stderr, prefix))
    return result


def other_output_run(program, env, where, expected):
    """Runs the program with standard output on a file (`where` is its path),
    "/dev/null", "/dev/full" or "closed"; the file's bytes are `written`.

    A run on a file is whole when the file holds the `expected` bytes. What
    goes to /dev/null, /dev/full or a closed handle cannot be read back, so
    there a signal death in the rule's scope is tried once more on that
    alone: a fault of the program's own shows as an exit status or a Windows
    exception, and the second run must pass as the first.
    """
    command = wine.command(program)

    def attempt():
        if where == "closed":
            return run_once(command, env, stdout=None, close_stdout=True)
        with open(where, "wb") as target:
            result = run_once(command, env, stdout=target)
        if where.startswith("/dev/"):
            return result
        with open(where, "rb") as written:
            return result._replace(written=written.read())

    return signal_deaths.run(program, env, attempt, lambda result: result.written in (None, expected), once_more)


def writes_to(log, path_pattern):
    """The write calls, by any process of the run, to a file whose path matches."""
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % path_pattern)
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]


def write_count_run(program, env, where, log, lines):
    """Runs the program under strace with standard output on /dev/null or a
    console (`where`: "dev_null" or "console"); returns the run that counts
    and its writes to standard output.

    The count is whole when it is `lines`: the writes made are in the log
    whenever the process died, and a signal death after them ends a process
    that had nothing left to write.
    """
    command = ["strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64,pwritev", "-o", log] + wine.command(
        program)
    written = r"/dev/pts/\d+" if where == "console" else re.escape("/dev/null")

    def attempt():
        if where == "console":
            result, seconds = evidence.timed(lambda: terminal.run(command, env, timeout=TIME_LIMIT))
            return Listing(None, result.returncode, result.stderr, result.timed_out, seconds)
        with open("/dev/null", "wb") as null:
            return run_once(command, env, stdout=null)

    result = signal_deaths.run(program, env, attempt, lambda result: len(writes_to(log, written)) == lines, once_more)
    return result, writes_to(log, written)


def no_console_run(unit_tests, env):
    """Runs the unit tests with no standard handle on a terminal, so that Wine
    gives them no console; whole when GoogleTest's run reached its end."""
    return signal_deaths.run(
        unit_tests, env,
        lambda: googletest.run(wine.command(unit_tests), env, TIME_LIMIT, input_on_terminal=False),
        lambda result: result.finished, once_more)
