#!/usr/bin/env python3
"""Builds the Windows program and lists the capture devices that Wine offers here.

The 32-bit release runs where the kernel runs 32-bit code, the 64-bit program
elsewhere. Microphones come from the user's own audio server; where none is
running, a private PulseAudio server with a virtual microphone stands in for the
run. The Wine prefix is created once, in build/wine-run, and kept. Only the
program writes to standard output; what this command says goes to standard error.

Run from the project root: python3 -m e2e.list_under_wine (scripts/run.sh does).
The exit status is the program's.
"""

import locale
import os
import subprocess
import sys

from e2e import wine_support

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "wine-run")


def say(text):
    print(text, file=sys.stderr, flush=True)


def build(preset):
    for command in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        result = subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stderr.buffer.write(result.stdout)
            raise SystemExit("building the Windows program failed")


def user_locale():
    """The user's locale where it is installed and UTF-8, else C.UTF-8, which always is."""
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        return "C.UTF-8"
    name = locale.setlocale(locale.LC_CTYPE)
    return name if locale.nl_langinfo(locale.CODESET) == "UTF-8" else "C.UTF-8"


def audio_server_running():
    try:
        return subprocess.run(["pactl", "info"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def list_devices(program, prefix, audio_server):
    env = wine_support.environment(prefix, audio_server, user_locale())
    with wine_support.wine_server(env):
        return subprocess.run([wine_support.loader(program), program], env=env,
                              stdin=subprocess.DEVNULL).returncode


def main():
    reason = wine_support.missing_wine()
    if reason:
        say(reason)
        return 1
    if wine_support.emulated_32bit():
        preset, kind = "mingw-x86_64", "the 64-bit program (32-bit code runs only under qemu-i386 here)"
    else:
        preset, kind = "mingw-i686", "the 32-bit release"
    build(preset)
    program = os.path.join(ROOT, "build", preset, "list-capture-devices.exe")
    prefix = os.path.join(WORK, "prefix")
    if not os.path.exists(os.path.join(prefix, wine_support.READY)):
        say("creating the Wine prefix in %s, once (minutes where 32-bit code is emulated)" % prefix)
        wine_support.create_prefix(prefix)
    say("running %s under Wine" % kind)
    if audio_server_running():
        return list_devices(program, prefix, None)
    say("no audio server is running: a private PulseAudio server with a virtual microphone stands in")
    with wine_support.audio_server(os.path.join(WORK, "audio-server"), ["Virtual Microphone"]) as address:
        return list_devices(program, prefix, address)


if __name__ == "__main__":
    sys.exit(main())
