"""What a child process of the harness does before it starts its program:
the fixed address layout of a Wine process, or the signal that ends a
server with the thread that started it."""

import ctypes
import os
import signal

# The personality flag setarch -R sets: no address space layout randomization.
ADDR_NO_RANDOMIZE = 0x0040000
PR_SET_PDEATHSIG = 1

_libc = ctypes.CDLL(None, use_errno=True)
_libc.personality.argtypes = [ctypes.c_ulong]
_libc.personality.restype = ctypes.c_int


def fixed_layout(close_stdout=False):
    """A preexec_fn that turns address randomization off, and closes
    descriptor 1 where asked. The personality is inherited by every process
    the child starts in turn."""
    def prepare():
        current = _libc.personality(0xFFFFFFFF)
        if current == -1 or _libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
            raise OSError(ctypes.get_errno(), "personality")
        if close_stdout:
            os.close(1)
    return prepare


def ends_with(parent):
    """A preexec_fn: the child gets SIGTERM when the thread that forked it
    ends, and exits at once where its parent is no longer `parent`."""
    def prepare():
        if _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
        if os.getppid() != parent:
            os._exit(1)
    return prepare
