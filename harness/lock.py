"""One user of a Wine prefix at a time, across processes."""

import contextlib
import fcntl
import os

from harness import folders

WHAT = "Wine prefix"

# The prefix locks that this process holds.
_held = set()


@contextlib.contextmanager
def exclusive(prefix):
    """Holds the prefix for the block: one user at a time.

    A block that ends the prefix's server ends every Wine process of the
    prefix, and the console host of a program that another run had just
    started with it: that program then runs without a console. Runs of the
    prefix in other processes (another build's tests, a second ctest) wait
    here instead: a child process started inside the block would wait for
    ever. A block inside another of the same process goes straight in.

    The lock is a file beside the prefix, made only where the prefix could
    be the harness's own (folders.usable); else Refused, before anything is
    made, and so is a symbolic link by the lock's name.
    """
    path = folders.usable(prefix, WHAT) + ".lock"
    if path in _held:
        # This process holds it already, in an enclosing block: a second
        # lock of the same file would wait for the first for ever.
        yield
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # Opened as it is, never emptied: the lock is the file's, not its bytes.
    lock = folders.open_file(path, os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _held.add(path)
        try:
            yield
        finally:
            _held.discard(path)
    finally:
        os.close(lock)
