"""Windows programs run under Wine, in a prefix that harness.prefixes made."""

import os
import shutil
import subprocess
import tempfile

import pefile

from harness import machine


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
    env.update(WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all", LC_ALL=locale,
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


def quiet(arguments, env, check=True, allowed=(0,)):
    """Runs a helper (Wine's wineserver, wine64 wineboot, reg and regedit;
    pactl), with the address layout fixed (machine.started), whose output
    nobody reads; its error output is shown if it fails, with an exit status
    not `allowed`, unless not `check`.

    That output goes to a file, not a pipe: the services a Wine process starts
    inherit it and outlive the process.
    """
    with tempfile.TemporaryFile() as errors:
        result = subprocess.run(machine.started(arguments), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors)
        if check and result.returncode not in allowed:
            errors.seek(0)
            raise RuntimeError("%s failed with exit status %d: %s" % (
                " ".join(arguments), result.returncode, errors.read().decode(errors="replace")))
    return result
