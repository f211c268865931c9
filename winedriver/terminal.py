"""Pseudo-terminals, which Wine makes the console of a program started on one.

What reaches a terminal is what Wine's console host draws: the text of each
console write in the locale's UTF-8, framed by the sequences that hide and
show the cursor.
"""

import collections
import fcntl
import os
import pty
import select
import struct
import subprocess
import tempfile
import termios
import tty

Run = collections.namedtuple("Run", "shown returncode stderr")


def open_raw():
    """A pseudo-terminal in raw mode, wide enough that no line wraps: (reader, terminal) descriptors."""
    reader, terminal = pty.openpty()
    tty.setraw(terminal)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    return reader, terminal


def run(arguments, env):
    """Runs a command with standard output on a pseudo-terminal, which Wine
    makes the program's console.

    Returns what the terminal shows, the exit status and standard error.
    """
    reader, terminal = open_raw()
    try:
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen(arguments, env=env, stdin=subprocess.DEVNULL, stdout=terminal, stderr=errors)
            os.close(terminal)
            terminal = None
            shown = b""
            while True:
                ready, _, _ = select.select([reader], [], [], 0.5)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(reader, 65536)
                except OSError:  # EIO: every end of the terminal is closed
                    break
                if not chunk:
                    break
                shown += chunk
            process.wait()
            errors.seek(0)
            return Run(shown, process.returncode, errors.read())
    finally:
        os.close(reader)
        if terminal is not None:
            os.close(terminal)
