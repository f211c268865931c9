"""The harness makes Wine prefixes, copies of them and of the source, and audio
servers' folders only where nothing of anybody else's is, and deletes only
what it made: whatever folder it is handed, a user's own Wine prefix among
them. It locks a prefix, and keeps or ends its Wine server, only where the
prefix could be its own. No Wine command runs here."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from e2e.support import prefix_processes, wait_for
from harness import build, folders, lock, machine, prefixes, wine


def tree(path):
    """Every file and folder below `path` with its bytes, to show that nothing changed."""
    found = {}
    for folder, names, files in os.walk(path):
        for name in names:
            found[os.path.relpath(os.path.join(folder, name), path)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as data:
                found[os.path.relpath(os.path.join(folder, name), path)] = data.read()
    return found


def own_prefix(path, whole=True):
    os.makedirs(path)
    for name in [folders.MARK] + ([prefixes.READY] if whole else []):
        open(os.path.join(path, name), "w").close()
    with open(os.path.join(path, "user.reg"), "w") as user:
        user.write("WINE REGISTRY Version 2\n")


def foreign_prefix(path):
    os.makedirs(os.path.join(path, "drive_c"))
    with open(os.path.join(path, "user.reg"), "w") as user:
        user.write("WINE REGISTRY Version 2\n")


def a_file(path):
    with open(path, "w") as file:
        file.write("not a folder")


# How the folder is before, whether a prefix is made, and what is there after.
PREFIX_FOLDERS = [
    pytest.param(lambda path: None, "made", id="absent"),
    pytest.param(os.makedirs, "made", id="empty"),
    pytest.param(own_prefix, "reused", id="own_and_whole"),
    pytest.param(lambda path: own_prefix(path, whole=False), "made", id="own_and_half_made"),
    pytest.param(foreign_prefix, "refused", id="foreign_prefix_with_files"),
    pytest.param(a_file, "refused", id="a_file"),
]


@pytest.mark.parametrize("before, outcome", PREFIX_FOLDERS)
def test_a_prefix_is_made_only_where_nothing_else_is(tmp_path, before, outcome):
    path = str(tmp_path / "prefix")
    before(path)
    earlier = tree(path) if os.path.isdir(path) else None
    booted = []

    def boot(prefix):
        booted.append(prefix)
        # What Wine leaves in a prefix it boots.
        os.makedirs(os.path.join(prefix, "drive_c"))

    if outcome == "refused":
        with pytest.raises(folders.Refused, match="prefix"):
            prefixes.create(path, make=boot)
        assert booted == []
        if earlier is None:
            assert os.path.isfile(path)
        else:
            assert tree(path) == earlier
        return

    created = prefixes.create(path, make=boot)

    assert created == (outcome == "made")
    assert booted == ([path] if outcome == "made" else [])
    expected = {folders.MARK, prefixes.READY} | ({"drive_c"} if outcome == "made" else {"user.reg"})
    assert set(os.listdir(path)) == expected
    assert prefixes.is_whole(path)


OWN_FOLDER = "give the path of a folder of its own"


def obviously_wrong_paths():
    """Each path, with what its refusal says."""
    home = os.path.expanduser("~")
    return [pytest.param("", OWN_FOLDER, id="empty"), pytest.param("   ", OWN_FOLDER, id="blank"),
            pytest.param("/", OWN_FOLDER, id="root"), pytest.param(home, OWN_FOLDER, id="home"),
            pytest.param(machine.ROOT, OWN_FOLDER, id="checkout"),
            pytest.param(os.path.dirname(machine.ROOT), OWN_FOLDER, id="above_the_checkout"),
            # As bash hands on --prefix=~/wine-test.
            pytest.param("~/wine-test", OWN_FOLDER + ", expanded", id="tilde_left_by_the_shell")]


def copy_prefix_to(destination, tmp_path):
    source = str(tmp_path / "source-prefix")
    own_prefix(source)
    prefixes.copy(source, destination)


def remove_prefix(path, tmp_path):
    prefixes.remove(path)


def copy_source_to(destination, tmp_path):
    build.copy_source(destination)


def make_audio_folder(path, tmp_path):
    folders.make(path, "audio server's folder")


def hold_lock(path, tmp_path):
    with lock.exclusive(path):
        pass


def keep_server(path, tmp_path):
    wine.keep_server(wine.environment(path, None))


def end_server(path, tmp_path):
    wine.end_server(path)


def stop_server(path, tmp_path):
    wine.stop_server(wine.environment(path, None))


# What makes or deletes a folder.
OPERATIONS = [
    pytest.param(lambda path, tmp_path: prefixes.create(path, make=lambda prefix: None), id="create_prefix"),
    pytest.param(copy_prefix_to, id="copy_prefix"),
    pytest.param(remove_prefix, id="remove_prefix"),
    pytest.param(copy_source_to, id="copy_source"),
    pytest.param(make_audio_folder, id="audio_server_folder"),
]
# And what makes a file beside a prefix, or acts on its Wine server.
GUARDED = OPERATIONS + [
    pytest.param(hold_lock, id="lock"),
    pytest.param(keep_server, id="keep_server"),
    pytest.param(end_server, id="end_server"),
    pytest.param(stop_server, id="stop_server"),
]


@pytest.fixture(autouse=True)
def wine_calls(monkeypatch):
    """The Wine commands the harness would run, none of them run."""
    calls = []

    def quiet(arguments, env, check=True):
        calls.append(arguments)
        return subprocess.CompletedProcess(arguments, 0)

    monkeypatch.setattr(wine, "quiet", quiet)
    return calls


def beside(path):
    """The files the harness keeps beside a prefix."""
    return [os.path.abspath(path) + suffix for suffix in (".lock", ".server-kept")]


@pytest.mark.parametrize("operation", GUARDED)
@pytest.mark.parametrize("path, said", obviously_wrong_paths())
def test_an_obviously_wrong_path_is_refused_before_it_is_looked_at(wine_calls, tmp_path, operation, path, said):
    with pytest.raises(folders.Refused, match=said):
        operation(path, tmp_path)
    assert wine_calls == []
    assert not any(os.path.lexists(made) for made in beside(path))


@pytest.mark.parametrize("operation", GUARDED)
def test_a_folder_of_somebody_elses_is_refused_and_left_as_it_is(wine_calls, tmp_path, operation):
    path = str(tmp_path / "theirs")
    foreign_prefix(path)
    # Beside it, a file by the name the harness gives its lock on a prefix.
    with open(path + ".lock", "w") as beside:
        beside.write("theirs too")
    earlier = tree(path)

    with pytest.raises(folders.Refused) as refused:
        operation(path, tmp_path)

    assert path in str(refused.value) and "left as it is" in str(refused.value)
    assert tree(path) == earlier
    with open(path + ".lock") as lock_file:
        assert lock_file.read() == "theirs too"
    assert not os.path.lexists(path + ".server-kept")
    assert wine_calls == []


# Where a symbolic link beside a prefix points: a file, with what it holds, or nothing.
@pytest.mark.parametrize("theirs", [pytest.param("theirs", id="to_a_file"), pytest.param(None, id="dangling")])
@pytest.mark.parametrize("suffix, operation", [pytest.param(".lock", hold_lock, id="lock"),
                                               pytest.param(".server-kept", keep_server, id="keep_server")])
def test_a_symbolic_link_beside_a_prefix_is_refused_not_followed(wine_calls, tmp_path, suffix, operation, theirs):
    path = str(tmp_path / "ours")
    own_prefix(path)
    target = tmp_path / "theirs"
    if theirs is not None:
        target.write_text(theirs)
    os.symlink(target, path + suffix)

    with pytest.raises(folders.Refused, match="^%s is a symbolic link" % re.escape(path + suffix)):
        operation(path, tmp_path)

    assert os.readlink(path + suffix) == str(target)
    assert (target.read_text() if target.exists() else None) == theirs
    assert wine_calls == []


@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_folder_of_the_harnesss_own_is_made_anew(tmp_path, operation):
    path = str(tmp_path / "ours")
    own_prefix(path, whole=False)
    with open(os.path.join(path, "left-over"), "w") as left:
        left.write("from an earlier run")

    operation(path, tmp_path)

    assert not os.path.exists(os.path.join(path, "left-over"))


def test_a_copy_holds_the_whole_prefix(tmp_path):
    source, copy = str(tmp_path / "source"), str(tmp_path / "copy")
    own_prefix(source)

    prefixes.copy(source, copy)

    assert prefixes.is_whole(copy)
    assert tree(copy) == tree(source)


def link_to(tmp_path):
    os.symlink(tmp_path, tmp_path / "link")
    return "link/prefix"


def outer_folder(tmp_path):
    """A folder of the harness's own, which holds the prefix."""
    open(tmp_path / "outer" / folders.MARK, "w").close()
    return "outer"


# The prefix, and where it would be copied to, below the test's folder.
OVERLAPPING_COPIES = [
    pytest.param("prefix", lambda tmp_path: "prefix", id="onto_itself"),
    pytest.param("prefix", link_to, id="onto_itself_through_a_link"),
    pytest.param("prefix", lambda tmp_path: "prefix/copy", id="into_itself"),
    pytest.param("outer/prefix", outer_folder, id="onto_a_folder_that_holds_it"),
]


@pytest.mark.parametrize("source, destination", OVERLAPPING_COPIES)
def test_a_prefix_is_not_copied_onto_itself_into_itself_or_onto_what_holds_it(wine_calls, tmp_path, source,
                                                                               destination):
    own_prefix(str(tmp_path / source))
    destination = str(tmp_path / destination(tmp_path))
    earlier = tree(tmp_path)

    with pytest.raises(folders.Refused, match="cannot copy the prefix %s onto %s" % (
            re.escape(str(tmp_path / source)), re.escape(destination))):
        prefixes.copy(str(tmp_path / source), destination)

    assert tree(tmp_path) == earlier
    assert wine_calls == []


# Where the harness made no prefix: nothing there, or an empty folder.
NOT_MADE = [pytest.param(lambda path: None, id="never_made"), pytest.param(os.makedirs, id="empty_folder")]


@pytest.mark.parametrize("before", NOT_MADE)
def test_ending_the_server_where_no_prefix_was_made_does_nothing(wine_calls, tmp_path, before):
    path = str(tmp_path / "never" / "made" / "prefix")
    before(path)
    earlier = tree(tmp_path)

    wine.end_server(path)

    assert tree(tmp_path) == earlier
    assert wine_calls == []


@pytest.mark.parametrize("act", [wine.keep_server, wine.stop_server], ids=["keep", "stop"])
@pytest.mark.parametrize("before", NOT_MADE)
def test_a_server_is_kept_or_stopped_only_in_a_prefix_the_harness_made(wine_calls, tmp_path, before, act):
    path = str(tmp_path / "never" / "made" / "prefix")
    before(path)
    earlier = tree(tmp_path)

    with pytest.raises(folders.Refused, match="no Wine prefix the harness made"):
        act(wine.environment(path, None))

    assert tree(tmp_path) == earlier
    assert wine_calls == []


# What is done with a source prefix, whole, and another, half-made, both of
# the harness's own; and the prefixes whose servers are ended first.
SERVERS_ENDED = [
    pytest.param(lambda source, other: prefixes.create(other, make=lambda prefix: None), ["other"],
                 id="create_over_a_half_made_one"),
    pytest.param(lambda source, other: prefixes.create(source, make=lambda prefix: None), [],
                 id="create_reusing_a_whole_one"),
    pytest.param(lambda source, other: prefixes.copy(source, other), ["source", "other"], id="copy"),
    pytest.param(lambda source, other: prefixes.remove(other), ["other"], id="remove"),
]


@pytest.mark.parametrize("operation, ended", SERVERS_ENDED)
def test_a_prefixs_server_is_ended_before_the_prefix_is_made_anew_copied_or_deleted(monkeypatch, tmp_path,
                                                                                    operation, ended):
    paths = {"source": str(tmp_path / "source"), "other": str(tmp_path / "other")}
    own_prefix(paths["source"])
    own_prefix(paths["other"], whole=False)
    earlier = {name: tree(path) for name, path in paths.items()}
    seen = []
    monkeypatch.setattr(wine, "stop_server", lambda env: seen.append(
        (env["WINEPREFIX"], {name: tree(path) for name, path in paths.items()})))

    operation(paths["source"], paths["other"])

    assert [prefix for prefix, _ in seen] == [paths[name] for name in ended]
    # Each while nothing had been copied or deleted yet.
    assert all(found == earlier for _, found in seen)


def named(pid, name):
    """Whether Linux names the process `name`, of which it keeps 15 bytes."""
    with open("/proc/%d/comm" % pid, "rb") as comm:
        return comm.read().rstrip(b"\n") == os.fsencode(name)[:15]


# A wineserver's options, and whether it is the server or a command for one.
@pytest.mark.parametrize("option, server", [("-p30", True), ("-k", False), ("-k9", False), ("--kill", False),
                                            ("-w", False), ("--wait", False)])
def test_the_server_is_told_from_the_commands_that_end_it_or_wait_for_it(tmp_path, option, server):
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    status = prefix.stat()
    # A process named as Wine's server is, in the server's folder, which is
    # where the commands that end it or wait for it work too.
    folder = tmp_path / ("server-%x-%x" % (status.st_dev, status.st_ino))
    folder.mkdir()
    wineserver = tmp_path / os.path.basename(machine.WINESERVER)
    wineserver.symlink_to(sys.executable)
    process = subprocess.Popen([str(wineserver), "-c", "import time; time.sleep(60)", option], cwd=folder)
    try:
        # Linux names a process after its new program a moment after it starts.
        assert wait_for(lambda: named(process.pid, wineserver.name), 10)
        assert wine.server_pid(str(prefix)) == (process.pid if server else None)
    finally:
        process.kill()
        process.wait()


def test_the_prefixs_processes_are_those_that_run_with_it(tmp_path):
    prefix = str(tmp_path / "prefix")
    ours = subprocess.Popen(["sleep", "60"], env=dict(os.environ, WINEPREFIX=prefix))
    theirs = subprocess.Popen(["sleep", "61"], env=dict(os.environ, WINEPREFIX=prefix + "-other"))
    try:
        rows = prefix_processes(prefix)
    finally:
        for process in ours, theirs:
            process.kill()
            process.wait()

    assert len(rows) == 1 and re.fullmatch(r"%d [A-Z] sleep 60" % ours.pid, rows[0]), rows


def test_a_process_whose_name_linux_cut_mid_character_is_passed_over(tmp_path):
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    # 14 bytes and a 2-byte character, of which Linux keeps the first byte.
    program = tmp_path / "abcdefghijklmn\u00e9"
    program.symlink_to(shutil.which("sleep"))
    process = subprocess.Popen([str(program), "60"])
    try:
        assert wait_for(lambda: named(process.pid, program.name), 10)
        assert wine.server_pid(str(prefix)) is None
    finally:
        process.kill()
        process.wait()
