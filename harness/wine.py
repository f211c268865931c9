"""Runs programs under Wine: every Wine process the project starts starts in
`run`, with the address layout fixed, and ends as a `Run`.

A program is a Windows program's path (run by the loader of its kind), one
of Wine's own (wineboot, reg, regedit, through the 64-bit loader; wineserver)
or a loader itself ("wine", "wine64").
"""

import dataclasses
import fcntl
import os
import pty
import re
import select
import shlex
import signal
import struct
import subprocess
import tempfile
import termios
import time
import tty

from harness import child, machine, pe

# Where standard output goes, besides a file's path: a pipe, a pseudo-terminal
# (which Wine makes the program's console), nowhere (descriptor 1 closed), or
# the caller's own standard output.
PIPE = "pipe"
CONSOLE = "console"
CLOSED = "closed"
INHERITED = "inherited"

# Debian's Wine ships no preloader, so a randomized heap can take Windows'
# shared user data page before Wine reserves it, and Wine then exits at once
# ("failed to map the shared user data"). The runner sets setarch -R's
# personality in the child itself: setarch's execvp would run a loader the
# kernel refuses through /bin/sh, hiding the exec error. A replay names setarch.
FIXED_LAYOUT = ("setarch", "-R")

WINE_TOOLS = ("wineboot", "reg", "regedit")

# Seconds a listing or a test run may take before it is taken for a hang:
# far above a second, what a 32-bit process takes under qemu-i386.
TIME_LIMIT = 120

# What a replay sets: what decides what Wine does with the program.
REPLAYED_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "LC_ALL", "WINEDLLOVERRIDES", "PULSE_SERVER", "LD_PRELOAD",
                      "TAKE_SHARED_DATA_IN")

WINE_LINE = re.compile(rb"^([0-9a-f]{4,}:)?(err|fixme|warn|trace):")


@dataclasses.dataclass(frozen=True)
class Run:
    """One run of a program under Wine.

    `command` is the run as a shell runs it again, the fixed layout as
    setarch -R; `stdout_to` where standard output went (PIPE, CONSOLE,
    CLOSED, INHERITED or a file's path); `returncode` the exit status, or
    minus the number of the signal that ended Wine's process; `stdout` the
    bytes written to a pipe or to a regular file, or what the console
    showed, else None; `stderr` all that reached standard error, Wine's own
    lines too.
    """
    command: tuple
    env: dict
    stdout_to: str
    input_on_terminal: bool
    returncode: int
    stdout: bytes
    stderr: bytes
    seconds: float
    timed_out: bool

    @property
    def wine_lines(self):
        """Wine's own lines on standard error ("0123:err:channel:function text", or without the thread's ID)."""
        return [line for line in self.stderr.splitlines(keepends=True) if WINE_LINE.match(line)]

    @property
    def stderr_without_wine_lines(self):
        return b"".join(line for line in self.stderr.splitlines(keepends=True) if not WINE_LINE.match(line))

    def replay(self):
        """The shell command, from the project root, that runs the program again so."""
        variables = ["%s=%s" % (name, shlex.quote(self.env[name])) for name in REPLAYED_VARIABLES
                     if name in self.env]
        words = variables + [shlex.quote(_from_root(word)) for word in self.command]
        if not self.input_on_terminal:
            words.append("</dev/null")
        if self.stdout_to == PIPE:
            words += ["|", "od", "-c"]
        elif self.stdout_to == CLOSED:
            words.append(">&-")
        elif self.stdout_to not in (CONSOLE, INHERITED):
            words += [">", shlex.quote(_from_root(self.stdout_to))]
        return " ".join(words)


def _from_root(word):
    """A path inside the project as the project root sees it; any other word as it is."""
    if word.startswith(machine.ROOT + os.sep):
        return os.path.relpath(word, machine.ROOT)
    return word


def command(program, arguments=()):
    """The command that runs `program` with the arguments, without the fixed layout."""
    loaders = {"wine": machine.WINE32, "wine64": machine.WINE64, "wineserver": machine.WINESERVER}
    if program in loaders:
        return [loaders[program]] + list(arguments)
    if program in WINE_TOOLS:
        return [machine.WINE64, program] + list(arguments)
    return [machine.WINE64 if pe.is_64bit(program) else machine.WINE32, program] + list(arguments)


def open_console():
    """A pseudo-terminal in raw mode, wide enough that no line wraps: (reader, terminal) descriptors."""
    reader, terminal = pty.openpty()
    tty.setraw(terminal)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    return reader, terminal


def run(program, arguments=(), env=None, stdout=PIPE, input_on_terminal=False, wrapper=(), timeout=None):
    """Runs the program under Wine and returns its Run.

    `stdout` is PIPE, CONSOLE, CLOSED, INHERITED or a file's path (/dev/null
    and /dev/full too). Standard input is a pseudo-terminal where
    `input_on_terminal`, which gives the program a console whatever its
    output, else /dev/null. `wrapper` (GNU time, strace) runs the program,
    with the fixed layout too. After `timeout` seconds the run's processes
    are killed. Standard error goes to a file, since the services a Wine
    process starts inherit it and may outlive it. A program the kernel
    cannot start raises OSError.
    """
    started = list(wrapper) + command(program, arguments)
    env = dict(os.environ if env is None else env)
    reader = terminal = target = None
    try:
        if stdout == CONSOLE or input_on_terminal:
            reader, terminal = open_console()
        if stdout == CONSOLE:
            target = terminal
        elif stdout == PIPE:
            target = subprocess.PIPE
        elif stdout not in (CLOSED, INHERITED):
            target = open(stdout, "wb")
        with tempfile.TemporaryFile() as errors:
            began = time.monotonic()
            # A run with a time limit is a process group of its own, which
            # the limit ends whole, a wrapper's program with it; one without
            # stays in the caller's, on the caller's terminal.
            process = subprocess.Popen(started, env=env, stdin=terminal if input_on_terminal else subprocess.DEVNULL,
                                       stdout=target, stderr=errors, preexec_fn=child.fixed_layout(stdout == CLOSED),
                                       process_group=None if timeout is None else 0)
            if terminal is not None:
                os.close(terminal)
                terminal = None
            streams = [process.stdout.fileno()] if process.stdout else []
            shown, timed_out = _read(process, streams, reader, timeout, began)
            process.wait()
            seconds = time.monotonic() - began
            if process.stdout:
                process.stdout.close()
            errors.seek(0)
            stderr = errors.read()
    finally:
        for descriptor in (reader, terminal):
            if descriptor is not None:
                os.close(descriptor)
        if target not in (None, subprocess.PIPE) and not isinstance(target, int):
            target.close()
    if stdout == PIPE:
        written = shown[0]
    elif stdout == CONSOLE:
        written = shown[1]
    elif stdout not in (CLOSED, INHERITED) and os.path.isfile(stdout):
        with open(stdout, "rb") as file:
            written = file.read()
    else:
        written = None
    replayed = list(wrapper) + list(FIXED_LAYOUT) + command(program, arguments)
    return Run(tuple(replayed), env, stdout, input_on_terminal, process.returncode, written, stderr, seconds,
               timed_out)


def _read(process, streams, reader, timeout, began):
    """Reads the pipe to its end and the console until every end of it is
    closed or the process has ended and it is quiet; after `timeout` seconds
    kills the run's process group and stops. Returns ((pipe's bytes,
    console's bytes), timed_out)."""
    piped, shown = [], []
    open_streams = list(streams) + ([reader] if reader is not None else [])
    while True:
        left = None if timeout is None else timeout - (time.monotonic() - began)
        if left is not None and left <= 0:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:  # every process of the run had ended
                pass
            return (b"".join(piped), b"".join(shown)), True
        if not open_streams:
            try:
                process.wait(left)
            except subprocess.TimeoutExpired:
                continue
            return (b"".join(piped), b"".join(shown)), False
        ready, _, _ = select.select(open_streams, [], [], 0.5 if left is None else min(0.5, left))
        if not ready:
            if process.poll() is not None and open_streams == [reader]:
                open_streams = []
            continue
        for descriptor in ready:
            try:
                chunk = os.read(descriptor, 65536)
            except OSError:  # EIO: every end of the console is closed
                chunk = b""
            if not chunk:
                open_streams.remove(descriptor)
            else:
                (shown if descriptor == reader else piped).append(chunk)


def run_tool(program, arguments, env, allowed=(0,)):
    """Runs one of Wine's own programs, whose output nobody reads; its Run.
    An exit status not `allowed` raises RuntimeError with what it said."""
    result = run(program, arguments, env, stdout=os.devnull)
    if result.returncode not in allowed:
        raise RuntimeError("%s failed with exit status %d: %s" % (
            " ".join(result.command), result.returncode, result.stderr.decode(errors="replace")))
    return result
