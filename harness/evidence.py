"""What a Windows run that went wrong leaves to see: what Wine said, how long
the run took, what it wrote, whether the prefix's Wine server was still the
one kept up for it, and, where the caller asks, whether it was still up a
few seconds later.

Wine writes its own error lines ("0123:err:channel:function text") to the
process's standard error, and its console host's too; a process that ends
before it has a thread of Wine's writes them without the thread's ID
("err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
data: c0000018"). The GoogleTest programs run with that channel on
(ERRORS_ON), since no check holds their standard error empty, and a run that
ended early shows those lines; a run that passed has them dropped from what
is passed on, as every run has some (MMDevAPI that is off, or no display).
The listing runs with every channel off, as its users run it, and one that
went wrong is run once more with the channel on to show what Wine says then:
that run never counts.
"""

import re
import time

from harness import signal_deaths, wine

# Every debug channel's errors, none of its fixme lines.
ERRORS_ON = "fixme-all"

# Ending a prefix's server (wineserver -k) ends every process in it, with no
# word from Wine, and then the server itself, which is still up as a run it
# ended is looked at. A server kept up stays wine.IDLE_SERVER_SECONDS after
# its last process, far longer than it is watched.
SERVER_WATCHED_SECONDS = 5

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


def server_after(prefix, watch):
    """The prefix's Wine server as a run left it, and, if `watch`, whether
    that server was gone within SERVER_WATCHED_SECONDS."""
    running = wine.server_pid(prefix)
    state = wine.server_state(prefix, running)
    if running is None or not watch:
        return state
    began = time.monotonic()
    while wine.server_pid(prefix) == running:
        if time.monotonic() - began > SERVER_WATCHED_SECONDS:
            return "%s, and still up %d s later" % (state, SERVER_WATCHED_SECONDS)
        time.sleep(0.1)
    return "%s, and gone %.1f s later" % (state, time.monotonic() - began)


def report(what, returncode, seconds, written, expected, stderr, prefix, watch_server=False):
    """Lines that say how a run ended and what state it left in the prefix,
    the server watched a few seconds more if `watch_server`."""
    said = wine_lines(stderr)
    lines = ["%s: %s after %.2f s, with %s" % (what, ended(returncode), seconds, output_said(written, expected)),
             "the prefix's Wine server after it: " + server_after(prefix, watch_server)]
    if said:
        lines.append("Wine said:")
        lines += ["  " + line.decode(errors="replace").rstrip("\n") for line in said]
    else:
        lines.append("Wine said nothing on standard error")
    return "\n".join(lines)
