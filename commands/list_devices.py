"""The run command (scripts/run.sh): builds the 32-bit release program and
lists the capture devices that Wine offers here.

Microphones come from the user's own audio server, else from a private
PulseAudio server with a virtual microphone, one for each run. The prefix,
build/mingw-i686/run-prefix, is made once and kept; its server, which run
commands side by side share, ends by itself. Only the program writes to
standard output. The exit status is the program's, or 128 and the signal's
number where Wine's process died of one, said on standard error; the run is
not tried again, since a second would show the listing twice.
"""

import locale
import os
import sys

from commands import say
from harness import audio, build, environments, machine, prefixes, report, wine


def user_locale():
    """The user's locale where it is installed and UTF-8, else C.UTF-8, which always is."""
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        return "C.UTF-8"
    name = locale.setlocale(locale.LC_CTYPE)
    return name if locale.nl_langinfo(locale.CODESET) == "UTF-8" else "C.UTF-8"


def exit_status(program, env, returncode):
    """The run command's exit status for a run of the program, with the
    environment `env`, that ended so; says why where Wine's process died of a
    signal."""
    if returncode >= 0:
        return returncode
    known = ""
    if report.exit_crash_may_strike(program, env):
        known = (": its 32-bit processes do so now and then as they exit, after the program's whole output"
                 " (Wine's exit crash, harness/report.py); run the command again to be sure the listing is whole")
    say(report.died_of(returncode) + known)
    return 128 - returncode


def list_devices(program, prefix, audio_server):
    env = environments.environment(prefix, audio_server, user_locale())
    # Left to end by itself: ending it would end a run command's beside this one.
    prefixes.start_server(env)
    # Run commands side by side list in turn: a listing rewrites what another lists.
    with prefixes.turn(prefix):
        listed = wine.run(program, env=env, stdout=wine.INHERITED)
    sys.stderr.buffer.write(listed.stderr)
    return exit_status(program, env, listed.returncode)


def main():
    reason = machine.missing("wine")
    if reason:
        say(reason)
        return 1
    try:
        folder = build.build("mingw-i686", target="list-capture-devices")
    except RuntimeError as error:
        say(str(error))
        return 1
    program = os.path.join(folder, "list-capture-devices.exe")
    prefix = os.path.join(folder, "run-prefix")
    if not prefixes.is_whole(prefix):
        say("creating the Wine prefix in %s, once" % prefix)
    try:
        prefixes.create(prefix)
    except prefixes.Refused as refused:
        say(str(refused))
        return 1
    say("running the 32-bit release under Wine")
    if audio.user_server_running():
        return list_devices(program, prefix, None)
    say("no audio server is running: a private PulseAudio server with a virtual microphone stands in")
    with audio.server(["Virtual Microphone"]) as address:
        return list_devices(program, prefix, address)


if __name__ == "__main__":
    sys.exit(main())
