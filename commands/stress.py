"""Runs the Windows program under Wine many times over, as the checks run it,
with busy loops on the machine's cores beside it, and counts each way a run
ends: the rate of the faults that strike once in hundreds of runs.

    python3 -m commands.stress PROGRAM [--runs N] [--output console|pipe] [--load N]
                          [--audio-server] [--mmdevapi] [--winedebug CHANNELS]

By default it lists registered devices (the scenario cp1252_upper_half),
with MMDevAPI off and every debug channel off, as the registry scenarios do;
--audio-server lists a private PulseAudio server's devices instead, as the
audio-server checks do (MMDevAPI on, on a pipe: with --output console it is
a usage error); --mmdevapi keeps MMDevAPI on for the registered devices too.
It works in a Wine prefix of its own, made for the count in a temporary
folder and deleted after it, its server kept up for the whole count as the
checks' module fixtures keep it.
Nothing is tried again: every run counts. Each run that is not whole (not
the expected bytes with exit status 0) is described as it ended, with what
Wine said on standard error (--winedebug sets the channels, as WINEDEBUG
does). Exits with 1 where any run was not whole.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile

from commands.run_windows_test import program_path
from e2e import scenarios
from e2e.scenarios import Output
from harness import audio, prefixes, registry, report, wine
from harness.checks import TIME_LIMIT

SCENARIO = next(scenario for scenario in scenarios.SCENARIOS if scenario.name == "cp1252_upper_half")


def busy_loops(count):
    """Processes that keep `count` cores busy until they are killed, or this
    process is gone: one killed outright leaves none behind."""
    return [subprocess.Popen(["sh", "-c", 'while kill -0 "$1" 2>/dev/null; do :; done', "busy", str(os.getpid())],
                             stdin=subprocess.DEVNULL) for _ in range(count)]


def whole(result, expected):
    if expected is None:
        return scenarios.audio_server_problems(result) == []
    return result.output == expected and result.returncode == 0


def kind(result, expected):
    """One line that names how a run ended, the same for runs that ended alike."""
    if result.timed_out:
        return "killed after %d s" % TIME_LIMIT
    return "%s, with %s" % (report.how_it_ended(result.returncode), report.output_said(result.output, expected))


def stress(program, env, output, expected, runs, say):
    """Runs the program `runs` times; returns the count of each kind of end
    and the description of every run that was not whole."""
    counts = collections.Counter()
    faults = []
    for number in range(1, runs + 1):
        result = wine.run(program, env=env, stdout=output.value, timeout=TIME_LIMIT)
        if whole(result, expected):
            counts["whole"] += 1
        else:
            counts[kind(result, expected)] += 1
            faults.append("run %d: %s" % (number, report.describe("the run", result, expected)))
            say(faults[-1])
        if number % 100 == 0:
            say("%d runs, %d not whole" % (number, number - counts["whole"]))
    return counts, faults


def stress_in(program, prefix, scratch, output, options, say):
    """Runs the count in the prefix, its server up, with the busy loops
    beside; returns the counts, the faults and the environment of the runs."""
    registered = wine.registered_only(prefix)
    loops = busy_loops(options.load)
    try:
        with prefixes.turn(prefix):
            if options.audio_server:
                registry.register(registered, os.path.join(scratch, "none.reg"))
                with audio.server(scenarios.MICROPHONES, scenarios.SPEAKERS) as address:
                    env = dict(wine.environment(prefix, address), WINEDEBUG=options.winedebug)
                    counts, faults = stress(program, env, output, None, options.runs, say)
            else:
                registry.register(registered, os.path.join(scratch, "devices.reg"), SCENARIO.video, SCENARIO.audio)
                env = dict(wine.environment(prefix, wine.no_audio_server(prefix)) if options.mmdevapi else registered,
                           WINEDEBUG=options.winedebug)
                counts, faults = stress(program, env, output, SCENARIO.bytes_on(output), options.runs, say)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    return counts, faults, env


def main():
    parser = argparse.ArgumentParser(prog="python3 -m commands.stress", description=__doc__.split("\n\n")[0])
    parser.add_argument("program", type=program_path, help="the list-capture-devices.exe to run under Wine")
    parser.add_argument("--runs", type=int, default=1000, help="how many runs (default: %(default)s)")
    parser.add_argument("--output", choices=[output.value for output in Output],
                        help="where standard output goes (default: console; a pipe, and only a pipe, with "
                        "--audio-server)")
    parser.add_argument("--load", type=int, default=os.cpu_count(),
                        help="busy loops beside the runs (default: one a core, %(default)s)")
    parser.add_argument("--audio-server", action="store_true",
                        help="list a private PulseAudio server's devices (MMDevAPI on, on a pipe) instead of the "
                        "registered ones")
    parser.add_argument("--mmdevapi", action="store_true", help="keep MMDevAPI on for the registered devices too")
    parser.add_argument("--winedebug", default="-all",
                        help="Wine's debug channels in every run, as WINEDEBUG sets them: what a run that is not "
                        "whole shows Wine said (default: %(default)s)")
    options = parser.parse_args()
    # The audio server's expected listing is the bytes a pipe receives.
    if options.audio_server and options.output == Output.CONSOLE.value:
        parser.error("--audio-server lists on a pipe: --output console cannot go with it")
    output = Output(options.output or (Output.PIPE.value if options.audio_server else Output.CONSOLE.value))
    problem = wine.missing_reason("pulseaudio", "pactl") if options.audio_server else wine.missing_reason()
    if problem:
        sys.exit(problem)

    def say(text):
        print(text, file=sys.stderr, flush=True)

    program = os.path.abspath(options.program)
    with tempfile.TemporaryDirectory(prefix="list-capture-devices-stress-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        prefixes.create(prefix)
        prefixes.start_server(wine.registered_only(prefix))
        try:
            counts, faults, env = stress_in(program, prefix, scratch, output, options, say)
        finally:
            prefixes.end_server(prefix)
    print("%d runs of %s under %s, standard output on %s, %s, MMDevAPI %s, %d busy loops beside:" % (
        options.runs, program, wine.version_text(), output.value,
        "a private audio server's devices" if options.audio_server else "registered devices",
        "on" if wine.lists_audio_devices(env) else "off", options.load))
    for name, count in counts.most_common():
        print("  %6d  %s" % (count, name))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
