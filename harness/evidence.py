"""What a Windows run that went wrong leaves to see: how it ended, how long
it took, what it wrote and what Wine said.

Wine writes its own error lines ("0123:err:channel:function text") to the
process's standard error, and its console host's too; a process that ends
before it has a thread of Wine's writes them without the thread's ID
("err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
data: c0000018"). The GoogleTest programs run with that channel on
(ERRORS_ON), since no check holds their standard error empty, and a run that
ended early shows those lines; a run that passed has them dropped from what
is passed on, as many runs have some (MMDevAPI that is off, or no display).
The listing runs with every channel off, as its users run it, and one that
went wrong is run once more with the channel on to show what Wine says then:
that run never counts.
"""

import re
import time

from harness import signal_deaths

# Every debug channel's errors, none of its fixme lines.
ERRORS_ON = "fixme-all"

WINE_LINE = re.compile(rb"^([0-9a-f]{4,}:)?(err|fixme|warn|trace):")


def wine_lines(stderr):
    """Wine's own lines in what a process wrote to standard error."""
    return [line for line in stderr.splitlines(keepends=True) if WINE_LINE.match(line)]


def without_wine_lines(stderr):
    """What a process wrote to standard error, but for Wine's own lines."""
    return b"".join(line for line in stderr.splitlines(keepends=True) if not WINE_LINE.match(line))


def timed(attempt):
    """Runs `attempt()`; returns its result and how many seconds it took."""
    began = time.monotonic()
    result = attempt()
    return result, time.monotonic() - began


def ended(returncode):
    if returncode < 0:
        return "Wine's process died of " + signal_deaths.signal_name(returncode)
    return "exit status %d" % returncode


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


def report(what, returncode, seconds, written, expected, stderr):
    """Lines that say how a run ended, what it wrote and what Wine said."""
    said = wine_lines(stderr)
    lines = ["%s: %s after %.2f s, with %s" % (what, ended(returncode), seconds, output_said(written, expected))]
    if said:
        lines.append("Wine said:")
        lines += ["  " + line.decode(errors="replace").rstrip("\n") for line in said]
    else:
        lines.append("Wine said nothing on standard error")
    return "\n".join(lines)
