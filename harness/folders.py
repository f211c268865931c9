"""The folders the harness makes for itself, which are the only ones it ever
empties or deletes.

A folder is the harness's own when it carries MARK, which is written into it
before anything else, so that a folder half-made by an interrupted run is
still known as its own. A path that is empty, the root, the home folder, the
checkout or a folder above either, or one that begins with ~ (which the
shell left unexpanded), is refused wherever it is given, before it is looked
at; any other folder that is not empty and carries no MARK is refused with
an error that names it, and nothing in it is touched.
"""

import errno
import os
import shutil

from harness import machine

MARK = ".list-capture-devices-harness"


class Refused(Exception):
    """A path the harness will not make, change or delete."""


def checked(path, what="folder"):
    """The absolute path of `path`, or Refused where it is obviously wrong."""
    if not path or not path.strip():
        raise Refused("an empty path was given as the %s: give the path of a folder of its own" % what)
    if path.startswith("~"):
        # A shell expands ~ only at the start of a word: it reaches here as
        # given from --prefix=~/x, and would name a folder "~" in the
        # working folder.
        raise Refused("%s begins with ~, which the shell does not expand after an =, and cannot be the %s: "
                      "give the path of a folder of its own, expanded ($HOME, not ~)" % (path, what))
    path = os.path.abspath(path)
    for name, guarded in (("the root folder", "/"), ("the home folder", os.path.expanduser("~")),
                          ("the checkout", machine.ROOT)):
        guarded = os.path.abspath(guarded)
        if path == guarded or guarded.startswith(path.rstrip("/") + "/"):
            raise Refused("%s is %s or holds it, and cannot be the %s: give the path of a folder of its own"
                          % (path, name, what))
    return path


def is_own(path):
    return os.path.isfile(os.path.join(path, MARK))


def refusal(path, what):
    """Why the harness may not use `path` (absolute) as a folder of its own, or None."""
    if not os.path.lexists(path):
        return None
    if os.path.islink(path) or not os.path.isdir(path):
        return "%s is not a folder; give the path of a folder the harness may make as the %s" % (path, what)
    if os.listdir(path) and not is_own(path):
        return ("%s holds files the harness did not put there, and is left as it is: give a new or empty "
                "folder as the %s (one that an older harness made carries no mark of its own: delete it by hand)"
                % (path, what))
    return None


def usable(path, what="folder"):
    """The absolute path of `path`, where the harness may make it a folder of
    its own; else Refused, before anything there or beside it is touched."""
    path = checked(path, what)
    problem = refusal(path, what)
    if problem:
        raise Refused(problem)
    return path


def remove(path, what="folder"):
    """Deletes `path` if it is the harness's own; an empty folder is left as
    it is. Returns its absolute path."""
    path = usable(path, what)
    if is_own(path):
        shutil.rmtree(path)
    return path


def make(path, what="folder"):
    """Makes `path` a folder of the harness's own, empty but for MARK, whatever
    of its own was there before; returns its absolute path."""
    path = remove(path, what)
    os.makedirs(path, exist_ok=True)
    open(os.path.join(path, MARK), "w").close()
    return path


def open_file(path, flags):
    """os.open of the file `path` with `flags`, where it is no symbolic link;
    else Refused, the link and what it points to left as they are."""
    try:
        return os.open(path, flags | os.O_NOFOLLOW, 0o644)
    except OSError as error:
        if error.errno != errno.ELOOP:
            raise
        raise Refused("%s is a symbolic link, which the harness does not follow: it writes only files of its own "
                      "beside a prefix; delete the link" % path)
