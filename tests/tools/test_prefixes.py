"""The Wine prefixes the harness makes: only where nothing else is, whole or
not at all, whoever makes the same one at the same time. A folder that holds
anything else is refused wherever it is given, with nothing in it touched
and no Wine process started for it."""

import fcntl
import os
import subprocess
import sys
import threading

import pytest

from harness import environments, machine, prefixes, registry, wine


@pytest.fixture
def wine_calls(monkeypatch):
    """Records every Wine process the harness would start, and starts none."""
    calls = []

    def run(program, arguments=(), env=None, **options):
        calls.append([program] + list(arguments))
        return wine.Run((program,), dict(env or {}), wine.PIPE, False, 0, b"", b"", 0.0, False)

    monkeypatch.setattr(wine, "run", run)
    return calls


def someone_elses(tmp_path):
    folder = tmp_path / "theirs"
    folder.mkdir()
    (folder / "notes.txt").write_text("mine")
    return folder


OPERATIONS = {
    "create": lambda prefix: prefixes.create(prefix),
    "start_server": lambda prefix: prefixes.start_server(environments.registered_only(prefix)),
    "end_server": lambda prefix: prefixes.end_server(prefix),
    "turn": lambda prefix: prefixes.turn(prefix).__enter__(),
    "in_use": lambda prefix: prefixes.in_use(prefix).__enter__(),
}


@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_folder_of_somebody_elses_is_refused_and_left_as_it_is(wine_calls, tmp_path, operation):
    folder = someone_elses(tmp_path)

    with pytest.raises(prefixes.Refused, match="is left as it is|is no Wine prefix the harness made"):
        OPERATIONS[operation](str(folder))

    assert os.listdir(folder) == ["notes.txt"] and (folder / "notes.txt").read_text() == "mine"
    assert wine_calls == []


@pytest.mark.parametrize("command", [
    pytest.param(["-m", "commands.run_windows_test", "--prefix={}", sys.executable], id="run_windows_test"),
    pytest.param(["-m", "commands.serve_prefix", "{}"], id="serve_prefix"),
    pytest.param(["-m", "pytest", "-p", "no:cacheprovider", "e2e", "--prefix={}"], id="pytest"),
])
def test_the_commands_refuse_a_folder_of_somebody_elses(tmp_path, command):
    folder = someone_elses(tmp_path)

    result = subprocess.run([sys.executable] + [part.format(folder) for part in command], cwd=machine.ROOT,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    assert result.returncode not in (0, 5, 77), result.stdout + result.stderr
    assert str(folder) in result.stdout + result.stderr
    assert os.listdir(folder) == ["notes.txt"]


def test_prefixes_made_at_the_same_time_give_one_whole_prefix(monkeypatch, wine_calls, tmp_path):
    prefix = str(tmp_path / "build" / "wine-prefix")
    started = threading.Barrier(4)

    def boot(folder):
        started.wait(10)
        with open(os.path.join(folder, "system.reg"), "w") as registry_file:
            registry_file.write(folder)

    monkeypatch.setattr(prefixes, "_boot", boot)
    made = []
    threads = [threading.Thread(target=lambda: made.append(prefixes.create(prefix))) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert sorted(made) == [False, False, False, True]
    assert prefixes.is_whole(prefix)
    assert sorted(os.listdir(prefix)) == [prefixes.MARK, "system.reg"]
    # Nothing of the prefixes that lost is left beside it.
    assert os.listdir(tmp_path / "build") == ["wine-prefix"]
    assert prefixes.create(prefix) is False


def test_a_prefix_is_made_in_an_empty_folder(wine_calls, monkeypatch, tmp_path):
    monkeypatch.setattr(prefixes, "_boot", lambda folder: None)
    (tmp_path / "prefix").mkdir()

    assert prefixes.create(str(tmp_path / "prefix")) is True
    assert prefixes.is_whole(str(tmp_path / "prefix"))


def test_a_prefix_made_as_a_copy_holds_what_its_source_holds(wine_calls, monkeypatch, tmp_path):
    booted = []

    def boot(folder):
        booted.append(folder)
        with open(os.path.join(folder, "system.reg"), "w") as registry_file:
            registry_file.write("booted")
        os.makedirs(os.path.join(folder, prefixes.SHARED_FOLDERS[0]))
        open(os.path.join(folder, prefixes.SHARED_FOLDERS[0], "kernel32.dll"), "w").close()

    monkeypatch.setattr(prefixes, "_boot", boot)
    source, copy = str(tmp_path / "source"), str(tmp_path / "copy")
    prefixes.create(source)

    assert prefixes.create(copy, source) is True
    assert len(booted) == 1 and booted[0].startswith(source + ".")
    assert sorted(os.listdir(copy)) == ["drive_c", prefixes.MARK, "system.reg"]
    with open(os.path.join(copy, "system.reg")) as registry_file:
        assert registry_file.read() == "booted"
    # Wine's modules are shared; the registry, which the server may write in place where it is linked, is not.
    assert os.stat(os.path.join(copy, prefixes.SHARED_FOLDERS[0], "kernel32.dll")).st_nlink == 2
    assert os.stat(os.path.join(copy, "system.reg")).st_nlink == 1
    with pytest.raises(prefixes.Refused, match="is no Wine prefix the harness made"):
        prefixes.create(str(tmp_path / "another"), str(tmp_path / "nothing"))
    assert not os.path.lexists(tmp_path / "another")


@pytest.mark.parametrize("in_use", [False, True], ids=["unused", "in_use"])
def test_the_set_up_makes_a_copy_anew_once_its_source_was_updated(wine_calls, monkeypatch, tmp_path, in_use):
    def boot(folder):
        with open(os.path.join(folder, ".update-timestamp"), "w") as stamp:
            stamp.write("wine 1")
    monkeypatch.setattr(prefixes, "_boot", boot)
    source, copy = str(tmp_path / "source"), str(tmp_path / "copy")
    prefixes.create(source)
    prefixes.create(copy, source)
    (tmp_path / "copy" / "left").write_text("by a run of the copy")
    # Wine updated the source for another installation of Wine.
    (tmp_path / "source" / ".update-timestamp").write_text("wine 2")
    ctest = subprocess.Popen(["sleep", "60"])
    try:
        if in_use:
            with prefixes.in_use(copy):
                prefixes.serve(copy, ctest.pid, source)
        else:
            prefixes.serve(copy, ctest.pid, source)
    finally:
        ctest.kill()
        ctest.wait()

    assert (tmp_path / "copy" / ".update-timestamp").read_text() == ("wine 1" if in_use else "wine 2")
    assert (tmp_path / "copy" / "left").exists() == in_use


@pytest.mark.parametrize("turn_of", ["ended", "another_prefix"])
def test_a_registration_outside_the_prefixs_turn_is_refused(wine_calls, monkeypatch, tmp_path, turn_of):
    monkeypatch.setattr(prefixes, "_boot", lambda folder: None)
    prefix, other = str(tmp_path / "prefix"), str(tmp_path / "other")
    for folder in (prefix, other):
        prefixes.create(folder)
    env, reg_file = environments.registered_only(prefix), str(tmp_path / "devices.reg")
    with prefixes.turn(prefix if turn_of == "ended" else other) as turn:
        if turn_of == "another_prefix":
            with pytest.raises(RuntimeError, match="needs the prefix's turn"):
                registry.register(turn, env, reg_file)
    if turn_of == "ended":
        with pytest.raises(RuntimeError, match="registering devices in %s needs the prefix's turn" % prefix):
            registry.register(turn, env, reg_file)
    assert wine_calls == [] and not os.path.exists(reg_file)

    # In its turn, the same registration imports its file.
    with prefixes.turn(prefix) as turn:
        registration = registry.register(turn, env, reg_file, [{"FriendlyName": "Cam"}])
    assert wine_calls == [["regedit", "/S", environments.windows_path(reg_file)]]
    assert registration.video == ({"FriendlyName": "Cam"},) and "regedit" in registration.replay()


@pytest.mark.parametrize("given", ["tests/unit_tests.exe", "list-capture-devices.exe", "."],
                         ids=["a_program_below", "a_program_in_it", "the_build_folder"])
def test_the_prefix_checked_is_the_one_of_the_build(tmp_path, given):
    (tmp_path / "build" / "tests").mkdir(parents=True)
    (tmp_path / "build" / "CMakeCache.txt").write_text("")

    assert prefixes.of_build(os.path.normpath(str(tmp_path / "build" / given))) == str(
        tmp_path / "build" / "wine-prefix")


def test_a_program_in_no_build_has_no_prefix_of_its_own():
    with pytest.raises(prefixes.Refused, match="lies in no CMake build folder"):
        prefixes.of_build("/list-capture-devices/program.exe")


def test_a_path_the_shell_left_unexpanded_is_refused(wine_calls, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)

    with pytest.raises(prefixes.Refused, match="begins with ~"):
        prefixes.create("~/prefix")

    assert os.listdir(tmp_path) == [] and wine_calls == []


def test_pytest_refuses_a_path_the_shell_left_unexpanded():
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "e2e", "--prefix=~/prefix"],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    assert result.returncode == pytest.ExitCode.USAGE_ERROR, result.stdout + result.stderr
    assert "begins with ~" in result.stderr
    assert not os.path.lexists(os.path.join(machine.ROOT, "~"))


@pytest.mark.parametrize("in_use", [False, True], ids=["unused", "in_use"])
def test_the_set_up_ends_a_server_only_where_no_run_holds_the_prefix(wine_calls, monkeypatch, tmp_path, in_use):
    monkeypatch.setattr(prefixes, "_boot", lambda folder: None)
    prefix = str(tmp_path / "prefix")
    prefixes.create(prefix)
    ctest = subprocess.Popen(["sleep", "60"])
    try:
        if in_use:
            with prefixes.in_use(prefix):
                prefixes.serve(prefix, ctest.pid)
        else:
            prefixes.serve(prefix, ctest.pid)

        assert (["wineserver", "-k"] in wine_calls) == (not in_use), wine_calls
        assert ["wineserver", "-p%d" % prefixes.IDLE_SERVER_SECONDS] in wine_calls
        # The set-up's process holds the prefix in use until its parent ends.
        with open(os.path.join(prefix, prefixes.USERS)) as users:
            with pytest.raises(BlockingIOError):
                fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
            ctest.kill()
            ctest.wait()
            fcntl.flock(users, fcntl.LOCK_EX)
    finally:
        ctest.kill()
        ctest.wait()
