"""Runs that Wine's own process ends with a Unix signal after a whole run of
the program: the one kind of run tried a second time, and only for 32-bit
programs under the Wines known to die so (machine.EXIT_CRASH_WINES).

Debian 13's 32-bit Wine 10, on a kernel that runs 32-bit code natively, now
and then ends a process with SIGSEGV after the program has written all it had
to, when the machine's cores are busy; machine.py gives the figures. Wine
10's exit path is the likely place, as its source reads (no core dump has
confirmed it yet): the main thread kills the process's other threads (COM
leaves some behind, a "hello" program none), which each run pthread_exit from
wherever they were, inside a signal handler too, while the main thread
detaches the DLLs and calls exit(); Wine 8 first moved each of them to a clean
frame of its own stack. A fault in that overlap, with SIGSEGV blocked, kills
the process without Wine's own report. No Wine setting is known to reach that
path, and the program's own exit is the platform's to take, so the run is
tried once more, and the report says so.

A whole run is what the caller can read back of it: the expected output, the
expected writes, a GoogleTest run that reached its end; where nothing can be
read back (standard output on /dev/null, /dev/full or closed), the death
alone, and a fault of the program's own would show in the second run too.
The rule is not narrowed to kernels that run 32-bit code natively: under
qemu-i386 the same exit path runs, and the crash has not been seen there.

Nothing else is tried again: a signal death of a 64-bit process or under
another Wine (where it may be the program corrupting Wine's memory), a
second signal death, a program that raises a Windows exception (Wine ends it
with the exception code's low byte as its exit status, not a signal), exits
non-zero, writes output that is wrong or short, or is killed for taking too
long.

Where LIST_CAPTURE_DEVICES_RUN_TALLY names a file, every run that counts adds
a line to it: "once", or "again SIGNAL" for one tried a second time; the test
command counts them.
"""

import os
import signal

from harness import machine, wine

TALLY = "LIST_CAPTURE_DEVICES_RUN_TALLY"


def signal_name(returncode):
    """The name of the signal a (negative) exit status stands for, or "signal N"."""
    try:
        return signal.Signals(-returncode).name
    except ValueError:
        return "signal %d" % -returncode


def died_of(returncode, when=""):
    """Says that Wine's process died of the signal of this (negative) exit status, `when`, under which Wine."""
    return "Wine's process died of %s%s, under %s" % (
        signal_name(returncode), when, machine.wine_version_text() or "a Wine that gives no version")


def why(returncode):
    """What to report of a run tried again after it ended with this (negative) exit status."""
    return died_of(returncode, " after the program's whole output") + ": it was run once more"


def applies(program):
    """Whether a signal death of the Wine process running `program` may be Wine's own exit crash."""
    return machine.wine_version() in machine.EXIT_CRASH_WINES and not wine.is_64bit(program)


def tally(line):
    path = os.environ.get(TALLY)
    if path:
        # One short write in append mode: lines of processes running at once never mix.
        with open(path, "a") as runs:
            runs.write(line + "\n")


def run(program, attempt, complete, report):
    """Runs `attempt()`, which runs `program` under Wine, and, where that run
    ended with a Unix signal of its own, not a time limit, after `complete(result)`
    output, and `program` is where the rule applies, reports why and runs it
    once more; returns the run that counts.

    A result has `returncode` and `timed_out`.
    """
    result = attempt()
    if result.returncode < 0 and not result.timed_out and applies(program) and complete(result):
        report(why(result.returncode))
        tally("again " + signal_name(result.returncode))
        return attempt()
    tally("once")
    return result
