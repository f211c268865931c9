"""The Wine prefix, its server, and the Windows program run in it."""

import contextlib
import fcntl
import functools
import os
import shutil
import subprocess
import tempfile

import pefile

from harness import build

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"

# The Wines that the expected output was written against: Debian 12's, with
# PulseAudio 16, and Debian 13's, with PulseAudio 17. Where they differ,
# e2e/scenarios.py says so beside the case. Another Wine may draw a console,
# name the audio server's devices or convert text otherwise.
EXPECTED_WINES = ("wine-8.0", "wine-10.0")

# Written last when a prefix is created: a prefix without it is incomplete.
READY = "prefix-ready"

# The prefix locks that this process holds (exclusive).
_held = set()


def missing(*tools):
    """Why Wine, or one of the (command, Debian packages) pairs, cannot run here, or None."""
    for path in (WINE64, WINESERVER):
        if not os.path.exists(path):
            return "%s is missing: run scripts/setup.sh (Debian packages wine, wine64, wine32:i386)" % path
    for command, packages in tools:
        if shutil.which(command) is None:
            return "%s is missing: run scripts/setup.sh (Debian %s)" % (command, packages)
    return None


@functools.lru_cache(maxsize=None)
def version_text():
    """What this machine's Wine says of its version ("wine-8.0 (Debian 8.0~repack-4)"), or ""."""
    if not os.path.exists(WINE64):
        return ""
    return subprocess.run([WINE64, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def version():
    """This machine's Wine version as EXPECTED_WINES names them ("wine-8.0"), or ""."""
    return version_text().partition(" ")[0]


def other_version():
    """What to say beside a failure where this Wine is not one the expected output was written for, or None."""
    if version() in EXPECTED_WINES:
        return None
    return "the expected output was written for %s; this machine has %s" % (" and ".join(EXPECTED_WINES),
                                                                           version_text() or "no Wine")


def emulated_32bit():
    """True where 32-bit programs run only through qemu-i386 (several seconds a process).

    What LIST_CAPTURE_DEVICES_EMULATED_32BIT says (1 or 0), which CTest sets
    from the build's option of that name; else what scripts/emulated_32bit.sh
    finds, which gives that option its default.
    """
    said = os.environ.get("LIST_CAPTURE_DEVICES_EMULATED_32BIT")
    if said is not None:
        return said == "1"
    return subprocess.run(["bash", "-c", ". scripts/emulated_32bit.sh && emulated_32bit"], cwd=build.ROOT,
                          stdin=subprocess.DEVNULL).returncode == 0


def is_64bit(program):
    with pefile.PE(program, fast_load=True) as pe:
        return pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def command(program, arguments=()):
    """The command that runs the program under the loader of its kind."""
    return [WINE64 if is_64bit(program) else WINE32, program] + list(arguments)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(prefix, audio_server, locale="C.UTF-8"):
    """The environment of a Wine process of the prefix.

    `audio_server` is the PulseAudio address Wine's audio driver uses; None
    keeps the caller's own. Wine reads the server's device names through the
    locale's character set, and its ANSI code page follows the locale too:
    C.UTF-8 is always installed and gives code page 1252.
    """
    dropped = ("LC_", "LANG", "WINE") + (("PULSE_",) if audio_server else ())
    env = {key: value for key, value in os.environ.items() if not key.startswith(dropped)}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL=locale,
               # No Mono, no Gecko, no desktop menu entries: nothing the listing needs.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
               # Read by qemu-i386 alone, where it runs Wine's 32-bit loader.
               # It looks for free guest memory a host page at a time, and the
               # 32-bit loader asks it tens of thousands of times while it
               # reserves the address space: with 64 KiB pages (Windows'
               # allocation granularity) a 32-bit process starts in seconds,
               # not a minute.
               QEMU_PAGESIZE="65536")
    if audio_server:
        env["PULSE_SERVER"] = audio_server
    return env


def no_audio_server(prefix):
    """An address where no audio server listens: the listing then holds registered devices only."""
    return "unix:" + os.path.join(prefix, "no-audio-server")


def quiet(arguments, env, check=True):
    """Runs a helper whose output nobody reads; its error output is shown if it fails.

    That output goes to a file, not a pipe: the services a Wine process starts
    inherit it and outlive the process.
    """
    with tempfile.TemporaryFile() as errors:
        result = subprocess.run(arguments, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=errors)
        if check and result.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s failed: %s" % (" ".join(arguments), errors.read().decode(errors="replace")))
    return result


def kept_marker(prefix):
    """Present while the prefix's server is one that keep_server started, and only then."""
    return os.path.abspath(prefix) + ".server-kept"


def stop_server(env):
    """Ends the prefix's Wine server and every Wine process, and waits until they are gone."""
    for option in ("-k", "-w"):
        quiet([WINESERVER, option], env, check=False)
    with contextlib.suppress(FileNotFoundError):
        os.remove(kept_marker(env["WINEPREFIX"]))


def keep_server(env):
    """Makes sure the prefix's Wine server stays up until stop_server ends it; call it holding the prefix.

    A server that Wine starts by itself for a process ends a few seconds after
    that process does, and a process that starts just as it goes loses its
    connection ("recvmsg: Connection reset by peer") and ends half-way with
    exit status 0. One started persistent (wineserver -p) never goes by
    itself, so later processes, one after another, all find it. A server
    that is up but was not started here may be such a passing one: it is
    ended and a persistent one started instead.

    The server keeps every descriptor it inherits open for its whole life, so
    it inherits none. Its first process boots the prefix's services, which
    would otherwise inherit the standard output of the first run.
    """
    marker = kept_marker(env["WINEPREFIX"])
    started = quiet([WINESERVER, "-p"], env, check=False).returncode == 0
    if not started and os.path.exists(marker):
        return
    if not started:
        stop_server(env)
        quiet([WINESERVER, "-p"], env)
    quiet([WINE64, "reg", "query", r"HKCU\Software\Wine\Drivers", "/v", "Audio"], env)
    open(marker, "w").close()


def end_server(prefix):
    """Ends the prefix's server, which keep_server left up, once its user is done with it."""
    prefix = os.path.abspath(prefix)
    with exclusive(prefix):
        stop_server(environment(prefix, no_audio_server(prefix)))


@contextlib.contextmanager
def exclusive(prefix):
    """Holds the prefix for the block: one user at a time.

    A block that ends the prefix's server (`server`) ends every Wine process
    of the prefix, and the console host of a program that another run had
    just started with it: that program then runs without a console. Runs of
    the prefix in other processes (another build's tests, a second ctest)
    wait here instead: a child process started inside the block would wait
    for ever. A block inside another of the same process goes straight in.
    """
    path = os.path.abspath(prefix) + ".lock"
    if path in _held:
        # This process holds it already, in an enclosing block: a second
        # lock of the same file would wait for the first for ever.
        yield
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _held.add(path)
        try:
            yield
        finally:
            _held.discard(path)


@contextlib.contextmanager
def server(env):
    """Keeps one Wine server up for the block (keep_server), the prefix held,
    and ends it and every Wine process after."""
    with exclusive(env["WINEPREFIX"]):
        keep_server(env)
        try:
            yield env
        finally:
            stop_server(env)


def create_prefix(prefix):
    """Creates the prefix unless a complete one is there: half a minute where 32-bit code is emulated.

    Returns whether it was created.
    """
    prefix = os.path.abspath(prefix)
    with exclusive(prefix):
        return _create_prefix(prefix)


def copy_prefix(prefix, copy):
    """Makes `copy` a copy of the complete prefix `prefix`, in a fraction of the time a new one takes."""
    prefix, copy = os.path.abspath(prefix), os.path.abspath(copy)
    create_prefix(prefix)
    with exclusive(prefix), exclusive(copy):
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(prefix, copy, symlinks=True)


def _create_prefix(prefix):
    if os.path.exists(os.path.join(prefix, READY)):
        return False
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    env = environment(prefix, no_audio_server(prefix))
    stop_server(env)
    quiet([WINESERVER, "-p"], env)
    try:
        quiet([WINE64, "wineboot", "-i"], env)
        # PulseAudio and nothing else: a missing server then shows as no
        # audio devices instead of a silent fall-back to ALSA.
        quiet([WINE64, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f"], env)
    finally:
        stop_server(env)
    open(os.path.join(prefix, READY), "w").close()
    return True


def run(env, program, arguments=(), stdout=subprocess.PIPE, close_stdout=False):
    """Runs the program with standard output on a pipe, on the file given, or
    closed; standard error is kept apart."""
    return subprocess.run(command(program, arguments), env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, preexec_fn=(lambda: os.close(1)) if close_stdout else None)
