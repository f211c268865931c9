"""The environment a Wine process of a prefix runs with: its prefix, locale,
debug channels, DLL overrides and audio server."""

import os

from harness import machine

# Every debug channel's errors, none of its fixme lines.
ERRORS_ON = "fixme-all"

# Wine's MMDevAPI, off where only registered devices are listed: Wine 10's
# starts a notification thread that races a 32-bit process's exit.
NO_MMDEVAPI = "mmdevapi=d"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(prefix, audio_server, locale=machine.LOCALES[1252]):
    """The environment of a Wine process of the prefix.

    `audio_server` is the PulseAudio address Wine's audio driver uses; None
    keeps the caller's own. Wine reads the server's device names through the
    locale's character set, and its ANSI code page follows the locale too.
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
    return "unix:" + os.path.join(os.path.abspath(prefix), "no-audio-server")


def registered_only(prefix, locale=machine.LOCALES[1252]):
    """The environment that lists registered devices only: no audio server,
    and no MMDevAPI, without which the listing is byte for byte the same."""
    env = environment(prefix, no_audio_server(prefix), locale)
    env["WINEDLLOVERRIDES"] += ";" + NO_MMDEVAPI
    return env


def lists_audio_devices(env):
    """Whether a Wine process with this environment may list an audio server's devices."""
    return NO_MMDEVAPI not in env.get("WINEDLLOVERRIDES", "").split(";")
