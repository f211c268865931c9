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
import time
import tty

Run = collections.namedtuple("Run", "shown stdout returncode stderr timed_out")


def open_raw():
    """A pseudo-terminal in raw mode, wide enough that no line wraps: (reader, terminal) descriptors."""
    reader, terminal = pty.openpty()
    tty.setraw(terminal)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    return reader, terminal


def run(arguments, env, output_on_terminal=True, input_on_terminal=False, timeout=None):
    """Runs a command with a pseudo-terminal as its console.

    Standard output goes to the terminal, or to a file when not
    `output_on_terminal`; standard input comes from the terminal only when
    `input_on_terminal`, which gives a program a console of its own while its
    output goes elsewhere. Returns what the terminal shows, the standard
    output's file contents (or None), the exit status and standard error,
    and whether the command was killed after `timeout` seconds.
    """
    reader, terminal = open_raw()
    try:
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            process = subprocess.Popen(arguments, env=env,
                                       stdin=terminal if input_on_terminal else subprocess.DEVNULL,
                                       stdout=terminal if output_on_terminal else output, stderr=errors)
            os.close(terminal)
            terminal = None
            deadline = None if timeout is None else time.monotonic() + timeout
            timed_out = False
            shown = b""
            while True:
                ready, _, _ = select.select([reader], [], [], 0.5)
                if deadline is not None and time.monotonic() > deadline and process.poll() is None:
                    process.kill()
                    timed_out = True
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
            output.seek(0)
            errors.seek(0)
            return Run(shown, None if output_on_terminal else output.read(), process.returncode, errors.read(),
                       timed_out)
    finally:
        os.close(reader)
        if terminal is not None:
            os.close(terminal)
