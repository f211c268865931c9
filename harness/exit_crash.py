"""Wine's exit crash: Wine's own process ending with a Unix signal after the
program's whole output, as the 32-bit processes of the Wines in
machine.EXIT_CRASH_WINES may as they exit with MMDevAPI on, whose threads
race the exit.

A check where it may strike declares so with harness.checks.rerun_once; a
run there that ended so raises WineExitCrash (`raise_if_struck`), and
pytest-rerunfailures runs the whole check once more, which pytest's summary
counts ("1 rerun"). The session reruns nothing else (--only-rerun,
pyproject.toml). Every other
end fails at once: a signal death of a 64-bit process, of a run without
MMDevAPI or under another Wine, or after output that is short or wrong; a
Windows exception (Wine's exit status is the code's low byte, not a
signal); a run killed for its time.
"""

from harness import machine, report, wine


class WineExitCrash(Exception):
    """Wine's process died of a signal after the program's whole output, where Wine's exit crash may strike."""


def may_strike(program, env):
    """Whether Wine's process running `program` with the environment `env` may die of Wine's exit crash."""
    return (wine.version() in machine.EXIT_CRASH_WINES and not wine.is_64bit(program)
            and wine.lists_audio_devices(env))


def died_of(returncode, when=""):
    """Says that Wine's process died of the signal of this (negative) exit status, `when`, under which Wine."""
    return "Wine's process died of %s%s, under %s" % (
        report.signal_name(returncode), when, wine.version_text() or "a Wine that gives no version")


def raise_if_struck(program, run, expected):
    """Raises WineExitCrash where the run of `program` died of a signal of
    its own (not its time limit) after the `expected` output whole, where
    Wine's exit crash may strike."""
    if run.returncode < 0 and not run.timed_out and run.output == expected and may_strike(program, run.env):
        raise WineExitCrash(died_of(run.returncode, " after the program's whole output"))
