"""A run whose Wine process dies of a Unix signal after the whole run is run
once more, and the report says so, only where that may be Wine's own exit
crash: a 32-bit program that may list an audio server's devices (MMDevAPI
on), under a Wine of machine.EXIT_CRASH_WINES. No other run is. Each fault
is planted in a real process, started through the same function the Wine
checks list devices with (Wine's command is the planted one). The other runs
the checks make list registered devices only, where the rule never applies,
and are not tried again."""

import os
import sys
import warnings

import pytest

from e2e import support
from e2e.scenarios import SEPARATOR, Output, on_console
from e2e.support import RanOnceMore
from harness import list_devices, machine, signal_deaths, wine

LINES = ("Cam\u00e9ra", SEPARATOR, "Mic")
PROGRAM = "list-capture-devices.exe"

# What Wine's error channel says as a process that has no thread of Wine's
# yet ends, where the loader's heap has taken Windows' shared user data page.
NO_SHARED_DATA = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"

# Writes each chunk it is given with one write, then does what its fault
# says: on the first run only, on every run, or never. Each start is counted
# in a file. With any of Wine's debug channels on, it writes a line as Wine's
# error channel does (no_shared_data: NO_SHARED_DATA, and ends with exit
# status 1 before it writes anything). Like a GoogleTest run that reaches its
# end, it removes the file TEST_PREMATURE_EXIT_FILE names (a Windows path on
# drive Z:), unless told not to.
PLANTED = r"""
import os, signal, sys, time
runs, when, chunks, finish, no_shared_data = sys.argv[1:6]
with open(runs, "a") as count:
    count.write("run\n")
first = open(runs).read().count("run") == 1
if os.environ.get("WINEDEBUG", "-all") != "-all":
    sys.stderr.write(no_shared_data + "\n" if when == "no_shared_data" else
                     "0123:err:planted:main said with WINEDEBUG=%s\n" % os.environ["WINEDEBUG"])
if when == "no_shared_data":
    sys.exit(1)
status = 0
for chunk in chunks.split(","):
    try:
        os.write(1, bytes.fromhex(chunk))
    except OSError:
        status = 1
unfinished = os.environ.get("TEST_PREMATURE_EXIT_FILE")
if unfinished and finish == "finish":
    os.remove(unfinished[2:].replace("\\", "/"))
if when == "every" or when == "first" and first:
    os.kill(os.getpid(), signal.SIGSEGV)
if when == "windows_exception":
    sys.exit(5)  # an access violation: Wine exits with 0xC0000005's low byte
if when == "exit_status_1":
    sys.exit(1)
if when == "hangs":
    time.sleep(60)
sys.exit(status)
"""


@pytest.fixture
def planted(monkeypatch, tmp_path):
    """Plants a process as Wine's command; a 32-bit program under Wine 10 unless a case says otherwise.

    Returns a function of the chunks to write, when to die and whether to
    finish, which returns the file its runs are counted in.
    """
    monkeypatch.setattr(machine, "wine_version", lambda: "wine-10.0")
    monkeypatch.setattr(wine, "is_64bit", lambda program: False)
    monkeypatch.setenv(signal_deaths.TALLY, str(tmp_path / "tally"))

    def plant(chunks, when, finish=True):
        count = tmp_path / "runs"
        command = [sys.executable, "-c", PLANTED, str(count), when, ",".join(chunk.hex() for chunk in chunks),
                   "finish" if finish else "-", NO_SHARED_DATA]
        monkeypatch.setattr(wine, "command", lambda program, arguments=(): command)
        return count

    return plant


def piped(lines):
    return [(line + "\r\n").encode("cp1252") for line in lines]


def shown(lines):
    return [on_console([line]) for line in lines]


def tallied(tmp_path):
    return (tmp_path / "tally").read_text().splitlines()


# The fault, then how the run that counts ended, how many runs counted, and
# how it ended, where it went wrong and was run once more to show what Wine
# said (that run never counts).
FAULTS = [
    pytest.param("never", LINES, 0, 1, None, id="none"),
    pytest.param("first", LINES, 0, 2, None, id="signal_after_the_whole_output_once"),
    pytest.param("every", LINES, -11, 2, "Wine's process died of SIGSEGV", id="signal_after_the_whole_output_twice"),
    pytest.param("first", LINES[:1], -11, 1, "Wine's process died of SIGSEGV", id="signal_after_short_output"),
    pytest.param("first", ("Cam\u00e9ra", SEPARATOR, "Mac"), -11, 1, "Wine's process died of SIGSEGV",
                 id="signal_after_wrong_output"),
    pytest.param("windows_exception", LINES, 5, 1, "exit status 5", id="windows_exception"),
    pytest.param("exit_status_1", LINES, 1, 1, "exit status 1", id="exit_status_1"),
    pytest.param("no_shared_data", (), 1, 1, "exit status 1", id="shared_user_data_taken"),
    pytest.param("hangs", LINES, -9, 1, None, id="hangs"),
]


@pytest.mark.parametrize("output", list(Output), ids=lambda output: output.value)
@pytest.mark.parametrize("when, lines, status, runs, ended", FAULTS)
def test_only_a_signal_death_after_the_whole_listing_is_run_again(planted, capsys, tmp_path, output, when, lines,
                                                                    status, runs, ended):
    chunks = shown(lines) if output is Output.CONSOLE else piped(lines)
    expected = b"".join(shown(LINES) if output is Output.CONSOLE else piped(LINES))
    count = planted(chunks, when)

    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        result = support.listing_run(PROGRAM, dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(tmp_path / "prefix")),
                                     output, expected, timeout=3 if when == "hangs" else 60)

    assert result.returncode == status
    assert count.read_text().count("run") == runs + (ended is not None)
    shown_beside = capsys.readouterr().out
    if ended is None:
        assert shown_beside == ""
    else:
        first, again = shown_beside.split("run once more with Wine's error channel on")
        assert "(-all): %s after " % ended in first and "Wine said nothing" in first, shown_beside
        line = NO_SHARED_DATA if when == "no_shared_data" else "0123:err:planted:main said with WINEDEBUG=fixme-all"
        assert "Wine said:\n  %s\n" % line in again, shown_beside
    assert result.timed_out == (when == "hangs")
    reruns = [str(warning.message) for warning in said if issubclass(warning.category, RanOnceMore)]
    assert len(reruns) == runs - 1
    for rerun in reruns:
        assert "died of SIGSEGV after the program's whole output, under " in rerun
    assert tallied(tmp_path) == (["again SIGSEGV"] if runs == 2 else ["once"])
    assert (result.written == expected) == (lines == LINES)


# The fault: which run is planted (whole or not), when the process dies, the
# Wine, kind of program and whether MMDevAPI is on, then whether the run is
# tried once more and whether the run that counts ends by the signal.
SCOPE = [
    pytest.param("whole", "first", "wine-10.0", False, True, True, False, id="death_once_in_scope"),
    pytest.param("whole", "every", "wine-10.0", False, True, True, True, id="death_twice"),
    pytest.param("whole", "first", "wine-10.0", True, True, False, True, id="death_of_a_64bit_process"),
    pytest.param("whole", "first", "wine-8.0", False, True, True, False, id="death_once_under_wine_8"),
    pytest.param("whole", "first", "wine-9.0", False, True, False, True, id="death_under_another_wine"),
    pytest.param("whole", "first", "wine-10.0", False, False, False, True, id="death_without_mmdevapi"),
    pytest.param("not_whole", "first", "wine-10.0", False, True, False, True, id="death_after_a_run_not_whole"),
]


@pytest.mark.parametrize("which, when, version, is_64bit, audio, again, died", SCOPE)
def test_a_listing_is_tried_again_only_after_a_whole_run_in_scope(planted, monkeypatch, tmp_path, which, when, version,
                                                                  is_64bit, audio, again, died):
    monkeypatch.setattr(machine, "wine_version", lambda: version)
    monkeypatch.setattr(wine, "is_64bit", lambda program: is_64bit)
    count = planted(piped(LINES) if which == "whole" else piped(LINES[:1]), when)

    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        env = dict(os.environ) if audio else wine.registered_only(str(tmp_path / "prefix"))
        result = support.listing_run(PROGRAM, env, Output.PIPE, b"".join(piped(LINES)), timeout=60)

    reported = [str(warning.message) for warning in said if issubclass(warning.category, RanOnceMore)]
    # A listing that went wrong is run once more to show what Wine says, and that run never counts.
    assert count.read_text().count("run") == (2 if again else 1) + (1 if died else 0)
    assert len(reported) == (1 if again else 0)
    assert all("died of SIGSEGV after the program's whole output, under " in line for line in reported)
    assert result.returncode == (-11 if died else 0)
    assert tallied(tmp_path) == (["again SIGSEGV"] if again else ["once"])


@pytest.mark.parametrize("returncode, said", [
    pytest.param(-11, "SIGSEGV", id="named"),
    pytest.param(-40, "signal 40", id="a_signal_python_does_not_name"),
])
def test_every_signal_is_reported(returncode, said):
    assert "died of %s after the program's whole output" % said in signal_deaths.why(returncode)


# The run command does not run the program again: it says why Wine's process
# died and ends as a shell would give a signal death.
@pytest.mark.parametrize("version, is_64bit, returncode, status, said", [
    pytest.param("wine-10.0", False, 0, 0, None, id="exit_status_0"),
    pytest.param("wine-10.0", False, 1, 1, None, id="exit_status_1"),
    pytest.param("wine-10.0", False, -11, 139, "its 32-bit processes do so now and then as they exit",
                 id="death_in_scope"),
    pytest.param("wine-8.0", False, -11, 139, "its 32-bit processes do so now and then as they exit",
                 id="death_under_wine_8"),
    pytest.param("wine-9.0", False, -11, 139, "Wine's process died of SIGSEGV, under ", id="death_under_another_wine"),
    pytest.param("wine-10.0", True, -6, 134, "Wine's process died of SIGABRT, under ", id="death_of_a_64bit_process"),
])
def test_the_run_command_says_why_wines_process_died(monkeypatch, capsys, version, is_64bit, returncode, status,
                                                      said):
    monkeypatch.setattr(machine, "wine_version", lambda: version)
    monkeypatch.setattr(wine, "is_64bit", lambda program: is_64bit)

    assert list_devices.exit_status(PROGRAM, dict(os.environ), returncode) == status
    errors = capsys.readouterr().err
    if said is None:
        assert errors == ""
    else:
        assert said in errors
        assert ("its 32-bit processes do so" in errors) == (version != "wine-9.0" and not is_64bit)
