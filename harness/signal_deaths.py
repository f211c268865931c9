"""Runs that Wine's own process ends with a Unix signal after the program's
whole output: the one kind of run tried a second time.

Debian 13's 32-bit Wine 10, on a kernel that runs 32-bit code natively, now
and then ends a process with SIGSEGV after the program has written all it had
to, when the machine's cores are busy: about one run in a hundred, nothing on
standard error, a plain C program making the same COM calls alike, never a
64-bit process, never Wine 8 on the same kernel, never under qemu-i386. Wine
10's exit path is the likely place, as its source reads (no core dump has
confirmed it yet): the main thread kills the process's other threads (COM
leaves some behind, a "hello" program none), which each run pthread_exit from
wherever they were, inside a signal handler too, while the main thread
detaches the DLLs and calls exit(); Wine 8 first moved each of them to a clean
frame of its own stack. A fault in that overlap, with SIGSEGV blocked, kills
the process without Wine's own report. No Wine setting is known to reach that
path, and the program's own exit is the platform's to take, so the run is
tried once more, and the report says so.

Nothing else is: a second signal death fails, and so does a program that
raises a Windows exception (Wine ends it with the exception code's low byte
as its exit status, not a signal), exits non-zero, writes output that is
wrong or short, or is killed for taking too long.
"""

import signal

from harness import machine


def why(returncode):
    """What to report of a run tried again after it ended with this (negative) exit status."""
    return "Wine's process died of %s after the program's whole output, under %s: it was run once more" % (
        signal.Signals(-returncode).name, machine.wine_version_text() or "a Wine that gives no version")


def run(attempt, complete, report):
    """Runs `attempt()` and, where that run ended with a Unix signal of its
    own, not a time limit, after `complete(result)` output, reports why and
    runs it once more; returns the run that counts.

    A result has `returncode` and `timed_out`.
    """
    result = attempt()
    if result.returncode < 0 and not result.timed_out and complete(result):
        report(why(result.returncode))
        result = attempt()
    return result
