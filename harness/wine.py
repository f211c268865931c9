"""Windows programs run under Wine, in a prefix that harness.prefixes made,
and the prefix's Wine server."""

import contextlib
import os
import shutil
import subprocess
import tempfile

import pefile

from harness import folders, lock, machine

# How long a server that keep_server started stays up after the last Wine
# process of its prefix ended: long enough for the next test case to find
# it, short enough that a run cut short leaves no server behind for long.
IDLE_SERVER_SECONDS = 30


def missing(*commands):
    """Why Wine, or one of the commands, cannot run here, or None."""
    for path in (machine.WINE64, machine.WINESERVER):
        if not os.path.exists(path):
            return "Wine (%s) is missing: run scripts/setup.sh" % path
    for command in commands:
        if shutil.which(command) is None:
            return "%s is missing: run scripts/setup.sh" % command
    return None


def other_version():
    """What to say beside a failure where this Wine is not one the expected output was written for, or None."""
    if machine.wine_version() in machine.EXPECTED_WINES:
        return None
    return "the expected output was written for %s; this machine has %s" % (
        " and ".join(machine.EXPECTED_WINES), machine.wine_version_text() or "no Wine")


def is_64bit(program):
    with pefile.PE(program, fast_load=True) as pe:
        return pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def command(program, arguments=()):
    """The command that runs the program under the loader of its kind, with
    the address layout fixed (machine.started)."""
    return machine.started([machine.WINE64 if is_64bit(program) else machine.WINE32, program] + list(arguments))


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
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL=locale,
               # No Mono, no Gecko, no desktop menu entries: nothing the listing needs.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    if audio_server:
        env["PULSE_SERVER"] = audio_server
    return env


def no_audio_server(prefix):
    """An address where no audio server listens: the listing then holds registered devices only."""
    return "unix:" + os.path.join(prefix, "no-audio-server")


# Wine's MMDevAPI, turned off in runs that list registered devices only. The
# system device enumerator asks winmm for its waveIn devices, and Wine 10's
# MMDevAPI then starts a notification thread, even with no audio server; a
# 32-bit process that exits while that thread is still starting dies of
# SIGSEGV after its whole output (harness/signal_deaths.py). Without
# MMDevAPI, winmm has no waveIn devices, as it has none without a server, and
# the listing is byte for byte the same (e2e/test_scenarios.py holds that).
NO_MMDEVAPI = "mmdevapi=d"


def registered_only(prefix, locale=machine.LOCALES[1252]):
    """The environment of a Wine process of the prefix that lists registered
    devices only: no audio server, and no MMDevAPI."""
    env = environment(prefix, no_audio_server(prefix), locale)
    env["WINEDLLOVERRIDES"] += ";" + NO_MMDEVAPI
    return env


def lists_audio_devices(env):
    """Whether a Wine process with this environment may list an audio server's devices."""
    return NO_MMDEVAPI not in env.get("WINEDLLOVERRIDES", "").split(";")


def quiet(arguments, env, check=True):
    """Runs a helper of Wine's (wineserver, wine64 wineboot, reg, regedit),
    with the address layout fixed (machine.started), whose output nobody
    reads; its error output is shown if it fails.

    That output goes to a file, not a pipe: the services a Wine process starts
    inherit it and outlive the process.
    """
    with tempfile.TemporaryFile() as errors:
        result = subprocess.run(machine.started(arguments), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors)
        if check and result.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s failed with exit status %d: %s" % (
                " ".join(arguments), result.returncode, errors.read().decode(errors="replace")))
    return result


# wineserver's options that make it a command for a server already up:
# -k/--kill ends it, -w/--wait waits for it to end.
CLIENT_OPTIONS = ("-k", "--kill", "-w", "--wait")


def server_pid(prefix):
    """The process ID of the prefix's Wine server, or None.

    The server works in a folder named after the prefix's device and inode
    numbers ("server-fe00-a72141"), under a temporary folder of its own; so
    do the wineserver commands that end it or wait for it to end
    (CLIENT_OPTIONS), which are not the server.
    """
    try:
        status = os.stat(prefix)
    except FileNotFoundError:
        return None
    folder = "server-%x-%x" % (status.st_dev, status.st_ino)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # Bytes: any process's name is read, and Linux may cut one mid-character.
            with open("/proc/%s/comm" % entry, "rb") as comm:
                if not comm.read().startswith(b"wineserver"):
                    continue
            if os.path.basename(os.readlink("/proc/%s/cwd" % entry)) != folder:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                options = cmdline.read().decode(errors="replace").split("\0")[1:]
        except OSError:  # gone meanwhile, or not ours to look into
            continue
        if not any(option.startswith(CLIENT_OPTIONS) for option in options):
            return int(entry)
    return None


def kept_marker(prefix):
    """Holds the process ID of the server keep_server started, while it may be up."""
    return folders.checked(prefix, lock.WHAT) + ".server-kept"


def kept_pid(prefix):
    """The process ID that kept_marker holds, or None; a symbolic link in its
    place is refused (folders.Refused), not followed."""
    with contextlib.suppress(FileNotFoundError, ValueError):
        with os.fdopen(folders.open_file(kept_marker(prefix), os.O_RDONLY)) as text:
            return int(text.read())
    return None


def server_state(prefix, running):
    """Says whether the prefix's Wine server, `running` (server_pid, read by
    the caller), is up, and whether it is the one keep_server started."""
    try:
        kept = kept_pid(prefix)
    except folders.Refused:
        kept = None
    if running is None:
        return "none is up" + (", though process %d was kept up" % kept if kept else "")
    if kept is None:
        return "process %d is up, one that Wine started by itself" % running
    if running != kept:
        return "process %d is up, not process %d, the one kept up" % (running, kept)
    return "process %d, the one kept up, is up" % running


def own_prefix(prefix):
    """The absolute path of `prefix`, a Wine prefix the harness made; else folders.Refused."""
    prefix = folders.usable(prefix, lock.WHAT)
    if not folders.is_own(prefix):
        raise folders.Refused("%s is no Wine prefix the harness made: make it first (prefixes.create)" % prefix)
    return prefix


def stop_server(env):
    """Ends the prefix's Wine server and every Wine process, and waits until
    they are gone; only in a prefix the harness made (else folders.Refused,
    before anything runs: every Wine process of another would end)."""
    prefix = own_prefix(env["WINEPREFIX"])
    for option in ("-k", "-w"):
        quiet([machine.WINESERVER, option], env, check=False)
    with contextlib.suppress(FileNotFoundError):
        os.remove(kept_marker(prefix))


def keep_server(env):
    """Makes sure the prefix's Wine server stays up while its processes come
    one after another; call it holding the prefix, one the harness made
    (else folders.Refused, before anything runs: Wine would make a prefix
    there), beside which no symbolic link stands for its marker (else
    folders.Refused too, before anything runs).

    A server that Wine starts by itself ends a few seconds after its last
    process, and a process that starts just as it goes loses its connection
    ("recvmsg: Connection reset by peer") and ends half-way with exit status
    0. The one started here stays IDLE_SERVER_SECONDS after the prefix's last
    process (wineserver -p); one that is up but was not started here may be
    on its way out, and is ended and replaced. The server keeps open every
    descriptor it inherits, so it is started through quiet, with none of the
    caller's; its first process boots the prefix's services, which would
    otherwise inherit the standard output of the first run.
    """
    prefix = own_prefix(env["WINEPREFIX"])
    marker = kept_marker(prefix)
    # Read whether or not a server is up, so that a link in the marker's
    # place is refused before any server starts.
    kept = kept_pid(prefix)
    running = server_pid(prefix)
    if running is not None:
        if kept == running:
            return
        stop_server(env)
    if quiet([machine.WINESERVER, "-p%d" % IDLE_SERVER_SECONDS], env, check=False).returncode != 0:
        # A server still held the prefix though none was seen working in it:
        # one on its way out. It is waited for, and this one started after.
        stop_server(env)
        quiet([machine.WINESERVER, "-p%d" % IDLE_SERVER_SECONDS], env)
    quiet([machine.WINE64, "reg", "query", r"HKCU\Software\Wine\Drivers", "/v", "Audio"], env)
    with os.fdopen(folders.open_file(marker, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), "w") as text:
        text.write(str(server_pid(prefix)))


def end_server(prefix):
    """Ends the prefix's server, which keep_server left up, once its user is done with it.

    Only a prefix of the harness's own has one: where none is, nothing is
    done and nothing made, no lock beside it either; a path that could not
    be the harness's own is refused (folders.usable).
    """
    prefix = folders.usable(prefix, lock.WHAT)
    if not folders.is_own(prefix):
        return
    with lock.exclusive(prefix):
        stop_server(environment(prefix, no_audio_server(prefix)))


@contextlib.contextmanager
def server(env):
    """Keeps one Wine server up for the block (keep_server), the prefix held,
    and ends it and every Wine process after."""
    with lock.exclusive(env["WINEPREFIX"]):
        keep_server(env)
        try:
            yield env
        finally:
            stop_server(env)
