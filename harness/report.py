"""What a Windows run that went wrong shows: how it ended, after how long,
what it wrote, what Wine said, and the command that runs it again by hand.

Some of Wine's lines come with every run of a kind and say nothing of the
fault; the report marks them so, with why.
"""

import re
import signal

from harness import wine

# (what marks the line, why it comes, whether it comes only with MMDevAPI off)
USUAL_LINES = [
    (re.compile(rb":nodrv_CreateWindow |:initialize_systray "),
     "no display here: Wine's explorer starts without one as a prefix's server starts", False),
    (re.compile(rb"mmdevapi\.dll|\{bcde0395-e52f-467c-8e3d-c4579291692e\}"),
     "MMDevAPI is off in this run (%s), as in every run that lists registered devices only" % wine.NO_MMDEVAPI, True),
]


def how_it_ended(returncode):
    if returncode < 0:
        return "Wine's process died of " + signal_name(returncode)
    return "exit status %d" % returncode


def signal_name(returncode):
    """The name of the signal a (negative) exit status stands for, or "signal N"."""
    try:
        return signal.Signals(-returncode).name
    except ValueError:
        return "signal %d" % -returncode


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


def why_usual(line, env):
    for mark, why, only_without_mmdevapi in USUAL_LINES:
        if mark.search(line) and (not only_without_mmdevapi or not wine.lists_audio_devices(env)):
            return why
    return None


def wine_said(run):
    """Wine's lines of the run, each usual one marked with why it comes."""
    lines = run.wine_lines
    if not lines:
        return ["Wine said nothing on standard error"]
    said = ["Wine said:"]
    for line in lines:
        text = "  " + line.decode(errors="replace").rstrip("\n")
        why = why_usual(line, run.env)
        said.append(text + ("    [usual: %s]" % why if why else ""))
    return said


def describe(what, run, expected=None, before=()):
    """Lines that say how `run` ended, what it wrote and what Wine said, and
    how to run it again by hand: the commands `before` (a registration, say)
    first, then the run's own."""
    lines = ["%s: %s after %.2f s%s, with %s" % (
        what, how_it_ended(run.returncode), run.seconds, " (killed: it ran past its time limit)" if run.timed_out
        else "", output_said(run.output, expected))]
    lines += wine_said(run)
    lines.append("To run it again by hand, from the project root:")
    lines += ["  " + command for command in list(before) + [run.replay()]]
    return "\n".join(lines)
