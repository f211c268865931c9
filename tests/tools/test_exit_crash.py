"""The one rerun (Wine's exit crash, harness/report.py): a listing whose Wine process dies of
a Unix signal after the whole output raises WineExitCrash only where Wine's
exit crash may strike (a 32-bit program that may list an audio server's
devices, MMDevAPI on, under a Wine of report.EXIT_CRASH_WINES), and a
check declared so is run once more for that alone, which pytest's summary
counts. Every other end fails at once, saying what happened and how to run
it again. Each fault is planted in a real process, started through the
runner every check lists devices with (Wine's command is the planted one)."""

import os
import subprocess
import sys

import pytest

from commands import list_devices
from expected.scenarios import OUTPUTS, SEPARATOR, on_console
from harness import checks, environments, machine, pe, registry, report, wine, wine_version

LINES = ("Cam\u00e9ra", SEPARATOR, "Mic")
PROGRAM = "list-capture-devices.exe"

# What Wine's error channel says as a process that has no thread of Wine's
# yet ends, where the loader's heap has taken Windows' shared user data page.
NO_SHARED_DATA = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"

# Writes each chunk it is given with one write, then does what its fault
# says: on the first run only, on every run, or never. Each start is counted
# in a file. With any of Wine's debug channels on, it writes a line as Wine's
# error channel does (no_shared_data: NO_SHARED_DATA, and ends with exit
# status 1 before it writes anything).
PLANTED = r"""
import os, signal, sys, time
runs, when, chunks, no_shared_data = sys.argv[1:5]
with open(runs, "a") as count:
    count.write("run\n")
first = open(runs).read().count("run") == 1
if os.environ.get("WINEDEBUG", "-all") != "-all":
    sys.stderr.write(no_shared_data + "\n" if when == "no_shared_data" else
                     "0123:err:planted:main said with WINEDEBUG=%s\n" % os.environ["WINEDEBUG"])
if when == "no_shared_data":
    sys.exit(1)
for chunk in chunks.split(","):
    os.write(1, bytes.fromhex(chunk))
if when == "every" or when == "first" and first:
    os.kill(os.getpid(), signal.SIGSEGV)
if when == "windows_exception":
    sys.exit(5)  # an access violation: Wine exits with 0xC0000005's low byte
if when == "exit_status_1":
    sys.exit(1)
if when == "hangs":
    time.sleep(60)
"""


def planted_command(count, chunks, when, program):
    """The planted process, given the program's name last, as Wine's command is."""
    return [sys.executable, "-c", PLANTED, str(count), when, ",".join(chunk.hex() for chunk in chunks),
            NO_SHARED_DATA, program]


def plant_wine(monkeypatch, version, is_64bit):
    monkeypatch.setattr(wine_version, "text", lambda: version + " (planted)")
    monkeypatch.setattr(pe, "is_64bit", lambda program: is_64bit)


@pytest.fixture
def planted(monkeypatch, tmp_path):
    """Plants a process as Wine's command; a 32-bit program under Wine 10 unless a case says otherwise.

    Returns a function of the chunks to write and when to die, which returns
    the file its runs are counted in.
    """
    plant_wine(monkeypatch, "wine-10.0", False)

    def plant(chunks, when):
        count = tmp_path / "runs"
        monkeypatch.setattr(wine, "command",
                            lambda program, arguments=(): planted_command(count, chunks, when, program))
        return count

    return plant


def piped(lines):
    return [(line + "\r\n").encode("cp1252") for line in lines]


def shown(lines):
    return [on_console([line]) for line in lines]


def audio_env(tmp_path):
    """A Wine process's environment that may list an audio server's devices."""
    return environments.environment(str(tmp_path / "prefix"), "unix:" + str(tmp_path / "audio-server"))


def registered(env):
    """A Registration as a check hands its listing one: its replay is the import's."""
    imported = wine.Run(("setarch", "-R", machine.WINE64, "regedit", "/S", "Z:\\devices.reg"), env, os.devnull,
                        False, 0, b"", b"", 0.1, False)
    return registry.Registration((), (), imported)


# The fault, then whether it raises WineExitCrash, and, where the run went
# wrong, how its report says it ended; such a run is run once more to show
# what Wine said, unless it was killed for its time.
FAULTS = [
    pytest.param("never", LINES, False, None, id="none"),
    pytest.param("first", LINES, True, None, id="signal_after_the_whole_output"),
    pytest.param("first", LINES[:1], False, "Wine's process died of SIGSEGV", id="signal_after_short_output"),
    pytest.param("first", ("Cam\u00e9ra", SEPARATOR, "Mac"), False, "Wine's process died of SIGSEGV",
                 id="signal_after_wrong_output"),
    pytest.param("windows_exception", LINES, False, "exit status 5", id="windows_exception"),
    pytest.param("exit_status_1", LINES, False, "exit status 1", id="exit_status_1"),
    pytest.param("no_shared_data", (), False, "exit status 1", id="shared_user_data_taken"),
    pytest.param("hangs", LINES, False, "Wine's process died of SIGKILL after", id="hangs"),
]


@pytest.mark.parametrize("output", OUTPUTS)
@pytest.mark.parametrize("when, lines, raises, ended", FAULTS)
def test_only_a_signal_death_after_the_whole_listing_may_be_the_exit_crash(
        planted, tmp_path, output, when, lines, raises, ended):
    chunks = shown(lines) if output == wine.CONSOLE else piped(lines)
    expected = b"".join(shown(LINES) if output == wine.CONSOLE else piped(LINES))
    count = planted(chunks, when)
    env = audio_env(tmp_path)

    def listing():
        return checks.check_listing(PROGRAM, env, output, expected, registered(env),
                                    timeout=3 if when == "hangs" else 60)

    if ended is None and not raises:
        assert listing().stdout == expected
        assert count.read_text().count("run") == 1
        return
    with pytest.raises(report.WineExitCrash if raises else pytest.fail.Exception) as failure:
        listing()

    said = str(failure.value)
    # Every failure, the exit crash's too, says how to run it again: the registration first.
    replay = said.split("To run it again by hand, from the project root:\n")[1]
    assert " regedit /S " in replay and "WINEPREFIX=" in replay and PROGRAM in replay, said
    if raises:
        assert said.startswith("Wine's process died of SIGSEGV after the program's whole output, under "), said
        assert count.read_text().count("run") == 1
        return
    assert "(-all): %s" % ended in said, said
    if when == "hangs":
        assert "Failed because: it ran past its time limit" in said and "error channel on" not in said, said
        assert count.read_text().count("run") == 1
        return
    first, again = said.split("run once more with Wine's error channel on")
    assert "Wine said nothing" in first, said
    line = NO_SHARED_DATA if when == "no_shared_data" else "0123:err:planted:main said with WINEDEBUG=fixme-all"
    assert "Wine said:\n  %s\n" % line in again, said
    assert count.read_text().count("run") == 2


# The Wine, kind of program and whether MMDevAPI is on, then whether a death
# after the whole output may be Wine's exit crash.
SCOPE = [
    pytest.param("wine-10.0", False, True, True, id="in_scope"),
    pytest.param("wine-8.0", False, True, True, id="under_wine_8"),
    pytest.param("wine-10.0", True, True, False, id="a_64bit_process"),
    pytest.param("wine-9.0", False, True, False, id="another_wine"),
    pytest.param("wine-10.0", False, False, False, id="without_mmdevapi"),
]


@pytest.mark.parametrize("version, is_64bit, audio, raises", SCOPE)
def test_a_death_after_the_whole_listing_is_the_exit_crash_only_in_scope(planted, monkeypatch, tmp_path, version,
                                                                         is_64bit, audio, raises):
    planted(piped(LINES), "first")
    plant_wine(monkeypatch, version, is_64bit)
    env = audio_env(tmp_path) if audio else environments.registered_only(str(tmp_path / "prefix"))

    with pytest.raises(report.WineExitCrash if raises else pytest.fail.Exception) as failure:
        checks.check_listing(PROGRAM, env, wine.PIPE, b"".join(piped(LINES)), None, timeout=60)

    assert "Wine's process died of SIGSEGV" in str(failure.value)


# A check declared where the exit crash may strike, run by pytest as the
# project's settings say: its listing dies first, every time, or ends with
# exit status 1.
DECLARED = r"""
import os
from harness import checks, wine
from tests.tools.test_exit_crash import LINES, PROGRAM, audio_env, piped, plant_wine, planted_command, registered


@checks.rerun_once
def test_listing(monkeypatch, tmp_path):
    plant_wine(monkeypatch, "wine-10.0", False)
    count, when = os.environ["PLANTED_COUNT"], os.environ["PLANTED_WHEN"]
    monkeypatch.setattr(wine, "command",
                        lambda program, arguments=(): planted_command(count, piped(LINES), when, program))
    env = audio_env(tmp_path)

    checks.check_listing(PROGRAM, env, wine.PIPE, b"".join(piped(LINES)), registered(env))
"""


@pytest.mark.parametrize("when, status, summary, runs", [
    pytest.param("first", 0, "= 1 passed, 1 rerun in ", 2, id="death_once"),
    pytest.param("every", 1, "= 1 failed, 1 rerun in ", 2, id="death_twice"),
    pytest.param("exit_status_1", 1, "= 1 failed in ", 2, id="not_the_exit_crash"),
])
def test_a_declared_check_is_run_once_more_for_the_exit_crash_alone(tmp_path, when, status, summary, runs):
    check = tmp_path / "test_declared.py"
    check.write_text(DECLARED)
    count = tmp_path / "runs"

    result = subprocess.run([sys.executable, "-m", "pytest", "-c", os.path.join(machine.ROOT, "pyproject.toml"),
                             "-o", "cache_dir=" + str(tmp_path / "cache"), str(check)], cwd=machine.ROOT,
                            stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, PLANTED_COUNT=str(count), PLANTED_WHEN=when))

    assert result.returncode == status, result.stdout
    assert summary in result.stdout.splitlines()[-1], result.stdout
    # A listing that went wrong otherwise is run once more with Wine's error channel on, which does not count.
    assert count.read_text().count("run") == runs
    # A check that fails, on its last try too, says how to run its listing again.
    if status != 0:
        assert " regedit /S " in result.stdout and "WINEPREFIX=" in result.stdout and PROGRAM in result.stdout, (
            result.stdout)


@pytest.mark.parametrize("returncode, said", [
    pytest.param(-11, "SIGSEGV", id="named"),
    pytest.param(-40, "signal 40", id="a_signal_python_does_not_name"),
])
def test_every_signal_is_named(returncode, said):
    assert "died of %s after" % said in report.died_of(returncode, " after")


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
def test_the_run_command_says_why_wines_process_died(
        monkeypatch, capsys, version, is_64bit, returncode, status, said):
    plant_wine(monkeypatch, version, is_64bit)

    assert list_devices.exit_status(PROGRAM, dict(os.environ), returncode) == status
    errors = capsys.readouterr().err
    if said is None:
        assert errors == ""
    else:
        assert said in errors
        assert ("its 32-bit processes do so" in errors) == (version != "wine-9.0" and not is_64bit)
