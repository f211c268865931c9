"""The Wine prefixes the harness makes, the Wine server of each, and the
turns that runs take at a prefix's registry.

A prefix is made beside its place and moved there whole, MARK in it. A
folder that holds anything else is refused, and nothing in it is touched or
run: Wine would make a prefix there, and ending its server would end every
Wine process of whoever it belongs to. Wine's device enumerator rewrites the
key of the category it lists at every listing, so a registration and the
listings of it hold the prefix's turn (`turn`). A run that uses a build's
prefix holds it in use (`in_use`), so that no set-up ends its server. The
harness starts a server only in `start_server` and ends one only in
`end_server` (a boot ends its own).
"""

import contextlib
import errno
import fcntl
import os
import select
import shutil
import sys
import tempfile
import threading

from harness import environments, wine

MARK = "list-capture-devices-prefix"
# Beside MARK: the lock of the registry's turn, and the lock of the runs that use the server.
TURN = "list-capture-devices-turn.lock"
USERS = "list-capture-devices-users.lock"

# How long a run waits for the prefix's turn before it says that it waits.
TURN_WAIT_SAID = 10

# wineserver's exit status where a server of the prefix is up already.
ALREADY_UP = 2

# How long a server started here stays up after the prefix's last process:
# long enough for the next of a run's processes, which come one after
# another, to find it. A run cut short leaves it up no longer than this,
# unless a process of it waits on, which the next set-up ends (`serve`).
IDLE_SERVER_SECONDS = 30


class Refused(Exception):
    """A folder that holds something the harness did not make as a Wine prefix."""


def is_whole(prefix):
    return os.path.isfile(os.path.join(prefix, MARK))


def _empty_folder(path):
    return os.path.isdir(path) and not os.path.islink(path) and not os.listdir(path)


def usable_path(prefix):
    """The absolute path of `prefix` where it is a whole prefix of the
    harness's or nothing is there yet (an empty folder at most); else Refused."""
    if prefix.split(os.sep, 1)[0].startswith("~"):
        # The shell expands ~ only at the start of a word: given as
        # --prefix=~/x it would be a folder named ~ in the working folder.
        raise Refused("%s begins with ~, which the shell does not expand after an =: give the path expanded "
                      "($HOME, not ~)" % prefix)
    path = os.path.abspath(prefix)
    if is_whole(path) or not os.path.lexists(path) or _empty_folder(path):
        return path
    raise Refused("%s holds files the harness did not put there as a Wine prefix, and is left as it is: give a new "
                  "or empty folder" % path)


def made_path(prefix):
    """The absolute path of `prefix`, a whole prefix of the harness's; else Refused."""
    path = os.path.abspath(prefix)
    if not is_whole(path):
        raise Refused("%s is no Wine prefix the harness made: make it first (python3 -m commands.serve_prefix %s)"
                      % (path, path))
    return path


def of_build(path):
    """The prefix of the CMake build folder that is or holds `path`, the
    nearest folder from it up with a CMakeCache.txt, as cmake/wine-tests.cmake
    names it; else Refused."""
    folder = os.path.abspath(path)
    if not os.path.isdir(folder):
        folder = os.path.dirname(folder)
    while not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        if folder == os.path.dirname(folder):
            raise Refused("%s lies in no CMake build folder, whose Wine prefix the checks would use: name one with "
                          "--prefix" % path)
        folder = os.path.dirname(folder)
    return os.path.join(folder, "wine-prefix")


def create(prefix, source=None):
    """Makes the prefix unless a whole one is there, booted, or as a copy of
    the whole prefix `source`, which takes a fraction of a boot's time;
    returns whether this call made it."""
    prefix = usable_path(prefix)
    if is_whole(prefix):
        return False
    parent = os.path.dirname(prefix)
    os.makedirs(parent, exist_ok=True)
    made = tempfile.mkdtemp(prefix=os.path.basename(prefix) + ".", dir=parent)
    try:
        if source is None:
            _boot(made)
        else:
            _copy(made_path(source), made)
        open(os.path.join(made, MARK), "w").close()
        try:
            os.rename(made, prefix)
        except OSError:
            # Another run moved a whole one there first.
            if not is_whole(prefix):
                raise
            return False
    finally:
        if os.path.lexists(made):
            shutil.rmtree(made)
    return True


# The folders of Wine's own modules, a gigabyte in a prefix, which only an
# update of the prefix writes to: a copy links their files instead of
# copying them.
SHARED_FOLDERS = (os.path.join("drive_c", "windows", "system32"), os.path.join("drive_c", "windows", "syswow64"))


def _copy(source, made):
    """Copies the whole prefix `source` into the folder `made`: Wine's
    modules, which no run changes, as links, and everything else as files
    of its own, so that nothing a run of the copy writes reaches the source.
    The server replaces a registry file by renaming a new one in place, so a
    copy made while it runs holds whole ones."""
    def link_or_copy(path, destination):
        if os.path.relpath(path, source).startswith(SHARED_FOLDERS):
            try:
                return os.link(path, destination)
            except OSError as error:
                if error.errno != errno.EXDEV:  # another file system: copied
                    raise
        shutil.copy2(path, destination)
    shutil.copytree(source, made, symlinks=True, copy_function=link_or_copy, dirs_exist_ok=True)


def _boot(prefix):
    env = environments.environment(prefix, environments.no_audio_server(prefix))
    try:
        wine.run_tool("wineboot", ["-i"], env)
        # PulseAudio and nothing else: a missing server then shows as no
        # audio devices instead of a silent fall-back to ALSA.
        wine.run_tool("reg", ["add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f"], env)
    finally:
        _end(env)


def start_server(env):
    """Starts the Wine server of the prefix env["WINEPREFIX"], a whole one of
    the harness's (else Refused), unless one is up.

    It stays up until it is ended, or IDLE_SERVER_SECONDS after the prefix's
    last process. It starts through wine.run_tool, with none of the caller's
    descriptors, which it would keep open, and so does its first process,
    which starts the prefix's services: started by a listing on a pipe, they
    would hold the pipe open for as long as any process of the prefix runs.
    """
    made_path(env["WINEPREFIX"])
    option = "-p%d" % IDLE_SERVER_SECONDS
    wine.run_tool("wineserver", [option], env, allowed=(0, ALREADY_UP))
    # Also where another caller has just started the server: this waits
    # until the prefix's services are up, started by a process of either.
    wine.run_tool("reg", ["query", r"HKCU\Software\Wine\Drivers", "/v", "Audio"], env)


def end_server(prefix):
    """Ends the server of the prefix, a whole one of the harness's (else
    Refused), and every Wine process in it, and waits until they are gone:
    only where this caller owns the prefix and nothing else may be running
    in it (a prefix of the caller's own, or one no run holds `in_use`)."""
    _end(environments.environment(made_path(prefix), None))


def _end(env):
    for option in ("-k", "-w"):
        wine.run("wineserver", [option], env, stdout=os.devnull)


class Turn:
    """The turn of a prefix's registry, held by this process until its block ends."""

    def __init__(self, prefix, lock):
        self.prefix = prefix
        self._lock = lock

    def holds(self, prefix):
        """Whether this turn is still held, and at `prefix`."""
        return not self._lock.closed and os.path.abspath(prefix) == self.prefix


@contextlib.contextmanager
def turn(prefix):
    """Holds the turn of the prefix's registry for the block, and yields it:
    no other run lists or registers devices in the prefix meanwhile. Says on
    standard error that it waits where it waits more than TURN_WAIT_SAID
    seconds. The lock is not inherited: no Wine process started in the block
    keeps it, and a child that took the turn itself would wait for this
    process, as would a second turn of the same prefix taken in the block.
    """
    path = made_path(prefix)
    with open(os.path.join(path, TURN), "a") as lock:
        said = threading.Timer(TURN_WAIT_SAID, lambda: print(
            "waiting for the turn of the Wine prefix %s: another run lists or registers devices in it" % path,
            file=sys.stderr, flush=True))
        said.start()
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
        finally:
            said.cancel()
        yield Turn(path, lock)


def _users(prefix):
    return open(os.path.join(made_path(prefix), USERS), "a")


@contextlib.contextmanager
def in_use(prefix):
    """Holds the prefix in use for the block: no set-up ends its server meanwhile."""
    with _users(prefix) as users:
        fcntl.flock(users, fcntl.LOCK_SH)
        yield


def serve(prefix, holder_of, source=None):
    """CTest's set-up: makes the prefix where it is not whole (a copy of
    `source`, where given); where no run holds it in use, ends its server
    and every Wine process a run cut short left in it, and makes a copy
    anew where its source was updated since; starts its server where none
    is up; and holds the prefix in use until the process `holder_of` ends."""
    create(prefix, source)
    users = _users(prefix)
    try:
        fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
        end_server(prefix)
        if source is not None and _updated(source) != _updated(prefix):
            # A copy shares its source's modules, which Wine's update of a
            # prefix rewrites in place: updating the copy too would rewrite
            # them under the source's processes.
            shutil.rmtree(prefix)
            users.close()
            create(prefix, source)
            users = _users(prefix)
    except BlockingIOError:
        pass
    fcntl.flock(users, fcntl.LOCK_SH)
    start_server(environments.registered_only(prefix))
    _hold_until_gone(users, holder_of)


def _updated(prefix):
    """The Wine installation the prefix was last updated for, as Wine notes it."""
    with open(os.path.join(prefix, ".update-timestamp")) as stamp:
        return stamp.read()


def _hold_until_gone(users, pid):
    """Leaves a process of its own behind that keeps `users` open, and so its
    lock, until the process `pid` ends; it holds none of this process's
    standard descriptors, which CTest reads to their end."""
    watched = os.pidfd_open(pid)
    if os.fork() != 0:
        users.close()
        os.close(watched)
        return
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for descriptor in (0, 1, 2):
        os.dup2(null, descriptor)
    select.select([watched], [], [])
    os._exit(0)
