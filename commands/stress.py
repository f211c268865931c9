"""The stress count: runs the Windows program under Wine many times over, as
the checks run it, with busy loops beside it, and counts each way a run
ends, for faults that strike once in hundreds of runs.

    python3 -m commands.stress PROGRAM [--runs N] [--output console|pipe] [--load N]
                          [--audio-server] [--mmdevapi] [--winedebug CHANNELS]

It lists the registered devices of the scenario cp1252_upper_half as the
registry scenarios do, or, with --audio-server, a private PulseAudio
server's as the audio-server checks do, in a prefix of its own that it
deletes after. Nothing is tried again; each run that is not whole is
described. Exits with 1 where any run was not whole.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile

from commands import existing_file, say
from expected import scenarios
from harness import audio, environments, machine, prefixes, registry, report, wine, wine_version
from harness.wine import TIME_LIMIT

SCENARIO = scenarios.scenario("cp1252_upper_half")


def busy_loops(count):
    """Processes that keep `count` cores busy until they are killed, or this
    process is gone: one killed outright leaves none behind."""
    return [subprocess.Popen(["sh", "-c", 'while kill -0 "$1" 2>/dev/null; do :; done', "busy", str(os.getpid())],
                             stdin=subprocess.DEVNULL) for _ in range(count)]


def kind(result, expected):
    """One line that names how a run ended, the same for runs that ended alike."""
    if result.timed_out:
        return "killed after %d s" % TIME_LIMIT
    return "%s, with %s" % (report.how_it_ended(result.returncode), report.output_said(result.stdout, expected))


def stress(program, env, output, expected, runs):
    """Runs the program `runs` times; returns the count of each kind of end
    and the description of every run that was not whole."""
    counts = collections.Counter()
    faults = []
    for number in range(1, runs + 1):
        result = wine.run(program, env=env, stdout=output, timeout=TIME_LIMIT)
        if result.stdout == expected and result.returncode == 0:
            counts["whole"] += 1
        else:
            counts[kind(result, expected)] += 1
            faults.append("run %d: %s" % (number, report.describe("the run", result, expected)))
            say(faults[-1])
        if number % 100 == 0:
            say("%d runs, %d not whole" % (number, number - counts["whole"]))
    return counts, faults


def stress_in(program, prefix, output, options):
    """Runs the count in the prefix, in its turn, with the busy loops beside;
    returns the counts, the faults and the environment of the runs."""
    registered = environments.registered_only(prefix)
    reg_file = os.path.join(os.path.dirname(prefix), "devices.reg")
    loops = busy_loops(options.load)
    try:
        with prefixes.turn(prefix) as turn:
            if options.audio_server:
                registry.register(turn, registered, reg_file)
                with audio.server(scenarios.MICROPHONES, scenarios.SPEAKERS) as address:
                    env = dict(environments.environment(prefix, address), WINEDEBUG=options.winedebug)
                    counts, faults = stress(program, env, output, scenarios.from_audio_server(), options.runs)
            else:
                registry.register(turn, registered, reg_file, SCENARIO.video, SCENARIO.audio)
                env = registered
                if options.mmdevapi:
                    env = environments.environment(prefix, environments.no_audio_server(prefix))
                env = dict(env, WINEDEBUG=options.winedebug)
                counts, faults = stress(program, env, output, SCENARIO.bytes_on(output), options.runs)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    return counts, faults, env


def main():
    parser = argparse.ArgumentParser(prog="python3 -m commands.stress", description=__doc__.split("\n\n")[0])
    parser.add_argument("program", type=existing_file, help="the list-capture-devices.exe to run under Wine")
    parser.add_argument("--runs", type=int, default=1000, help="how many runs (default: %(default)s)")
    parser.add_argument("--output", choices=scenarios.OUTPUTS,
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
    if options.audio_server and options.output == wine.CONSOLE:
        parser.error("--audio-server lists on a pipe: --output console cannot go with it")
    output = options.output or (wine.PIPE if options.audio_server else wine.CONSOLE)
    problem = machine.missing("wine", "pulseaudio", "pactl") if options.audio_server else machine.missing("wine")
    if problem:
        sys.exit(problem)

    program = os.path.abspath(options.program)
    with tempfile.TemporaryDirectory(prefix="list-capture-devices-stress-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        prefixes.create(prefix)
        prefixes.start_server(environments.registered_only(prefix))
        try:
            counts, faults, env = stress_in(program, prefix, output, options)
        finally:
            prefixes.end_server(prefix)
    print("%d runs of %s under %s, standard output on %s, %s, MMDevAPI %s, %d busy loops beside:" % (
        options.runs, program, wine_version.text(), output,
        "a private audio server's devices" if options.audio_server else "registered devices",
        "on" if environments.lists_audio_devices(env) else "off", options.load))
    for name, count in counts.most_common():
        print("  %6d  %s" % (count, name))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
