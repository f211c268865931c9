"""Runs that Wine's own process ends with a Unix signal after a whole run of
the program: the one kind of run tried a second time, and only for 32-bit
programs that may list an audio server's devices, under the Wines known to
die so (machine.EXIT_CRASH_WINES).

Debian 13's 32-bit Wine 10 now and then ends a process with SIGSEGV after
the program has written all it had to, when the machine's cores are busy;
machine.py gives the figures. Core dumps of such deaths show where, and
turning MMDevAPI off ends them: listing the audio input category, the
system device enumerator asks winmm for its waveIn devices, and Wine 10's
MMDevAPI starts a notification thread for them. When
the process exits while that thread is still starting, the Wine server sends
it SIGQUIT, and the i386 signal handler loads %gs from the thread's TEB
before the thread has saved it there: the handler faults, faults again with
SIGSEGV blocked, and the kernel kills the process without Wine's report.
Debian 12's 32-bit Wine 8 has died of SIGSEGV after a whole listing of a
real audio server's devices, whose PulseAudio driver starts threads of its
own; what it died of there is not traced.
The program's own exit is the platform's to take, and the order is Wine's.
A run that lists registered devices only runs without MMDevAPI
(wine.registered_only) and never starts the thread, so the rule does not
cover it: such a death there fails the test. Runs that list a real audio
server's devices need MMDevAPI, so they are tried once more, and the report
says so.

The only run it covers is a listing (e2e/support.py), and a whole one is
the expected output, read back. The rule is not narrowed to kernels that run 32-bit code natively: under
qemu-i386 the same code runs, and the crash has not been seen there.

Nothing else is tried again: a signal death of a 64-bit process (whose
handler does not reload the register), of a run without MMDevAPI or under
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


def applies(program, env):
    """Whether a signal death of the Wine process running `program` with the
    environment `env` may be Wine's own exit crash."""
    return (machine.wine_version() in machine.EXIT_CRASH_WINES and not wine.is_64bit(program)
            and wine.lists_audio_devices(env))


def tally(line):
    path = os.environ.get(TALLY)
    if path:
        # One short write in append mode: lines of processes running at once never mix.
        with open(path, "a") as runs:
            runs.write(line + "\n")


def run(program, env, attempt, complete, report):
    """Runs `attempt()`, which runs `program` under Wine with the environment
    `env`, and, where that run ended with a Unix signal of its own, not a time
    limit, after `complete(result)` output, and the rule applies, reports why
    and runs it once more; returns the run that counts.

    A result has `returncode` and `timed_out`.
    """
    result = attempt()
    if result.returncode < 0 and not result.timed_out and applies(program, env) and complete(result):
        report(why(result.returncode))
        tally("again " + signal_name(result.returncode))
        return attempt()
    tally("once")
    return result
