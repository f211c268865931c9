"""What a Windows run that went wrong shows: how it ended, after how long,
what it wrote, why it counts as failed, what Wine said, and the commands that
run it again by hand; and whether its end may be Wine's exit crash.

Wine's exit crash: the 32-bit processes of the Wines in EXIT_CRASH_WINES may
die of a Unix signal as they exit, after the program's whole output, where
MMDevAPI is on, whose threads race the exit. A check where it may strike
declares so (harness.checks.rerun_once) and is run once more where that is
what ended it (WineExitCrash); every other end fails at once.
"""

import re
import signal

from harness import environments, pe, wine_version

EXIT_CRASH_WINES = {"wine-8.0", "wine-10.0"}

# (what marks the line, why it comes, whether it comes only with MMDevAPI off)
USUAL_LINES = [
    (re.compile(rb":nodrv_CreateWindow |:initialize_systray "),
     "no display here: Wine's explorer starts without one as a prefix's server starts", False),
    (re.compile(rb"mmdevapi\.dll|\{bcde0395-e52f-467c-8e3d-c4579291692e\}"),
     "MMDevAPI is off in this run (%s), as in every run that lists registered devices only"
     % environments.NO_MMDEVAPI, True),
]


class WineExitCrash(Exception):
    """Wine's process died of a signal after the program's whole output, where Wine's exit crash may strike."""


def signal_name(returncode):
    """The name of the signal a (negative) exit status stands for, or "signal N"."""
    try:
        return signal.Signals(-returncode).name
    except ValueError:
        return "signal %d" % -returncode


def how_it_ended(returncode):
    if returncode < 0:
        return "Wine's process died of " + signal_name(returncode)
    return "exit status %d" % returncode


def died_of(returncode, when=""):
    """Says that Wine's process died of the signal of this (negative) exit status, `when`, under which Wine."""
    return "Wine's process died of %s%s, under %s" % (
        signal_name(returncode), when, wine_version.text() or "a Wine that gives no version")


def exit_crash_may_strike(program, env):
    """Whether Wine's process running `program` with the environment `env` may die of Wine's exit crash."""
    return (wine_version.name() in EXIT_CRASH_WINES and not pe.is_64bit(program)
            and environments.lists_audio_devices(env))


def is_exit_crash(program, run, expected):
    """Whether the run died of a signal of its own (not its time limit)
    after the `expected` output whole, where Wine's exit crash may strike."""
    return (run.returncode < 0 and not run.timed_out and run.stdout == expected
            and exit_crash_may_strike(program, run.env))


def output_said(written, expected):
    if written is None:
        return "output that cannot be read back"
    if not written:
        return "no output"
    if written == expected:
        return "the expected output"
    if expected is not None and expected.startswith(written):
        return "the first %d bytes of the %d expected" % (len(written), len(expected))
    return "%d bytes of output" % len(written)


def _why_usual(line, env):
    for mark, why, only_without_mmdevapi in USUAL_LINES:
        if mark.search(line) and (not only_without_mmdevapi or not environments.lists_audio_devices(env)):
            return why
    return None


def wine_said(run):
    """Wine's lines of the run, each usual one marked with why it comes."""
    lines = run.wine_lines
    if not lines:
        return ["Wine said nothing on standard error"]
    said = ["Wine said:"]
    for line in lines:
        why = _why_usual(line, run.env)
        said.append("  " + line.decode(errors="replace").rstrip("\n") + ("    [usual: %s]" % why if why else ""))
    return said


def describe(what, run, expected=None, why=None, before=()):
    """Lines that say how `run` ended (the program's own exit status or
    signal, and its time), what it wrote, why it counts as failed where that
    is not its end alone, what Wine said, and how to run it again by hand:
    the commands `before` (a registration, say) first, then the run's own."""
    lines = ["%s: %s after %.2f s, with %s" % (what, how_it_ended(run.returncode), run.seconds,
                                               output_said(run.stdout, expected))]
    if run.timed_out:
        lines.append("Failed because: it ran past its time limit, and was killed")
    if why:
        lines.append("Failed because: " + why)
    lines += wine_said(run)
    lines.append("To run it again by hand, from the project root:")
    lines += ["  " + command for command in list(before) + [run.replay()]]
    return "\n".join(lines)
