"""Runs programs under Wine: every Wine process the project starts starts in
`run`, with the address layout fixed, and ends as a `Run`.

A program is a Windows program's path (run by the loader of its kind), one
of Wine's own (wineboot, reg, regedit, through the 64-bit loader; wineserver)
or a loader itself ("wine", "wine64").
"""

import ctypes
import dataclasses
import fcntl
import functools
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import tty

import pefile

from harness import machine

# Where standard output goes, besides a file's path: a pipe, a pseudo-terminal
# (which Wine makes the program's console), nowhere (descriptor 1 closed), or
# the caller's own standard output.
PIPE = "pipe"
CONSOLE = "console"
CLOSED = "closed"
INHERITED = "inherited"

# Debian's Wine ships no preloader, so a randomized heap can take Windows'
# shared user data page before Wine reserves it, and Wine then exits at once
# ("failed to map the shared user data"). ADDR_NO_RANDOMIZE, the personality
# setarch -R sets, is inherited by every process Wine starts, console hosts
# and services included. The runner sets it in the child itself, so that a
# loader the kernel refuses fails as an exec error, which setarch's execvp
# would hide by running the file through /bin/sh; a replay names setarch.
FIXED_LAYOUT = ("setarch", "-R")
ADDR_NO_RANDOMIZE = 0x0040000
_libc = ctypes.CDLL(None, use_errno=True)
_libc.personality.argtypes = [ctypes.c_ulong]
_libc.personality.restype = ctypes.c_int

WINE_TOOLS = ("wineboot", "reg", "regedit")
LOADERS = {"wine": machine.WINE32, "wine64": machine.WINE64, "wineserver": machine.WINESERVER}

# What a replay sets: what decides what Wine does with the program.
REPLAYED_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "LC_ALL", "WINEDLLOVERRIDES", "PULSE_SERVER", "LD_PRELOAD",
                      "TAKE_SHARED_DATA_IN")

WINE_LINE = re.compile(rb"^([0-9a-f]{4,}:)?(err|fixme|warn|trace):")

# Every debug channel's errors, none of its fixme lines.
ERRORS_ON = "fixme-all"

# Wine's MMDevAPI, off where only registered devices are listed: Wine 10's
# starts a notification thread that races a 32-bit process's exit.
NO_MMDEVAPI = "mmdevapi=d"


@dataclasses.dataclass(frozen=True)
class Run:
    """One run of a program under Wine.

    `command` is the run as a shell runs it again, the fixed layout as
    setarch -R; `returncode` the exit status, or minus the number of the
    signal that ended Wine's process; `output` the bytes written to a pipe or
    to a regular file, or what the console showed, else None; `stderr` all
    that reached standard error, Wine's own lines too.
    """
    command: tuple
    env: dict
    stdout: str
    input_on_terminal: bool
    returncode: int
    output: bytes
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
        if self.stdout == PIPE:
            words += ["|", "od", "-c"]
        elif self.stdout == CLOSED:
            words.append(">&-")
        elif self.stdout not in (CONSOLE, INHERITED) and not self.input_on_terminal:
            words += [">", shlex.quote(_from_root(self.stdout))]
        return " ".join(words)


def _from_root(word):
    """A path inside the project as the project root sees it; any other word as it is."""
    if word.startswith(machine.ROOT + os.sep):
        return os.path.relpath(word, machine.ROOT)
    return word


def is_64bit(program):
    with pefile.PE(program, fast_load=True) as pe:
        return pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def command(program, arguments=()):
    """The command that runs `program` with the arguments, without the fixed layout."""
    if program in LOADERS:
        return [LOADERS[program]] + list(arguments)
    if program in WINE_TOOLS:
        return [machine.WINE64, program] + list(arguments)
    return [machine.WINE64 if is_64bit(program) else machine.WINE32, program] + list(arguments)


def open_console():
    """A pseudo-terminal in raw mode, wide enough that no line wraps: (reader, terminal) descriptors."""
    reader, terminal = pty.openpty()
    tty.setraw(terminal)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    return reader, terminal


def run(program, arguments=(), env=None, stdout=PIPE, input_on_terminal=False, wrapper=(), timeout=None):
    """Runs the program under Wine and returns its Run.

    `stdout` is PIPE, CONSOLE, CLOSED, INHERITED or the path of a file to
    write (a regular file, /dev/null, /dev/full). Standard input is a
    pseudo-terminal where `input_on_terminal`, which gives a program a console
    of its own whatever its output, else /dev/null. `wrapper` is a command the
    program runs under (GNU time, strace), which measures the program's own
    process; it runs with the fixed layout too. After `timeout` seconds the run's
    processes are killed, and reading stops. Standard error goes to a file:
    the services a Wine process starts inherit it and may outlive the process.
    A program the kernel cannot start raises OSError (ENOEXEC, ENOENT).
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
                                       stdout=target, stderr=errors, preexec_fn=_child(stdout == CLOSED),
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
        output = shown[0]
    elif stdout == CONSOLE:
        output = shown[1]
    elif stdout not in (CLOSED, INHERITED) and os.path.isfile(stdout):
        with open(stdout, "rb") as written:
            output = written.read()
    else:
        output = None
    replayed = list(wrapper) + list(FIXED_LAYOUT) + command(program, arguments)
    return Run(tuple(replayed), env, stdout, input_on_terminal, process.returncode, output, stderr, seconds,
               timed_out)


def _child(close_stdout):
    """What the child does before it starts the program: the fixed layout, and descriptor 1 closed if asked."""
    def prepare():
        current = _libc.personality(0xFFFFFFFF)
        if current == -1 or _libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
            raise OSError(ctypes.get_errno(), "personality")
        if close_stdout:
            os.close(1)
    return prepare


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


def helper(program, arguments, env, allowed=(0,)):
    """Runs one of Wine's own programs, whose output nobody reads; its Run.
    An exit status not `allowed` raises RuntimeError with what it said."""
    result = run(program, arguments, env, stdout=os.devnull)
    if result.returncode not in allowed:
        raise RuntimeError("%s failed with exit status %d: %s" % (
            " ".join(result.command), result.returncode, result.stderr.decode(errors="replace")))
    return result


@functools.lru_cache(maxsize=None)
def version_text():
    """What this machine's Wine says of its version ("wine-8.0 (Debian 8.0~repack-4)"), or ""."""
    if not os.path.exists(machine.WINE64):
        return ""
    return run("wine64", ["--version"], timeout=60).output.decode(errors="replace").strip()


def version():
    """This machine's Wine version as machine.EXPECTED_WINES names them ("wine-8.0"), or ""."""
    return version_text().partition(" ")[0]


def missing_reason(*commands):
    """Why Wine, or one of the commands, cannot run here, or None."""
    for path in (machine.WINE64, machine.WINESERVER):
        if not os.path.exists(path):
            return "Wine (%s) is missing: run scripts/setup.sh" % path
    for name in commands:
        if shutil.which(name) is None:
            return "%s is missing: run scripts/setup.sh" % name
    return None


def other_version_note():
    """What to say beside a failure where this Wine is not one the expected output was written for, or None."""
    if version() in machine.EXPECTED_WINES:
        return None
    return "the expected output was written for %s; this machine has %s" % (
        " and ".join(machine.EXPECTED_WINES), version_text() or "no Wine")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(prefix, audio_server, locale=machine.LOCALES[1252]):
    """The environment of a Wine process of the prefix.

    `audio_server` is the PulseAudio address Wine's audio driver uses; None
    keeps the caller's own. Wine reads the server's device names through the
    locale's character set, and its ANSI code page follows the locale too:
    code page 1252 by default.
    """
    dropped = ("LC_", "LANG", "WINE") + (("PULSE_",) if audio_server else ())
    env = {key: value for key, value in os.environ.items() if not key.startswith(dropped)}
    env.update(WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all", LC_ALL=locale,
               # No Mono, no Gecko, no desktop menu entries: nothing the listing needs.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    if audio_server:
        env["PULSE_SERVER"] = audio_server
    return env


def no_audio_server(prefix):
    """An address where no audio server listens: the listing then holds registered devices only."""
    return "unix:" + os.path.join(prefix, "no-audio-server")


def registered_only(prefix, locale=machine.LOCALES[1252]):
    """The environment of a Wine process of the prefix that lists registered
    devices only: no audio server, and no MMDevAPI, without which the listing
    is byte for byte the same."""
    env = environment(prefix, no_audio_server(prefix), locale)
    env["WINEDLLOVERRIDES"] += ";" + NO_MMDEVAPI
    return env


def lists_audio_devices(env):
    """Whether a Wine process with this environment may list an audio server's devices."""
    return NO_MMDEVAPI not in env.get("WINEDLLOVERRIDES", "").split(";")
