"""The writes that reach standard output: one per line, whatever it is.

The program runs under strace with standard output on /dev/null (a character
device) and on a pseudo-terminal, which Wine makes the program's console.
Every line, the separator included, must leave in one write: on /dev/null
through the program's 4,096-byte output buffer (the run time gives a
character device none, and every character of a name was a write), on the
console as one console write, which Wine's console host draws in one write.
"""

import re
import subprocess

import pytest

from e2e.support import require
from harness import registry, terminal, wine

VIDEO = [{"FriendlyName": "Integrated Camera"}, {"FriendlyName": "Cam\u00e9ra \u20ac \u00ff"}, {"FriendlyName": ""}]
AUDIO = [{"FriendlyName": "Microphone (USB Audio Device) \u9ea6\u514b\u98ce"}]
LINES = len(VIDEO) + 1 + len(AUDIO)


def traced(log, program):
    return ["strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64,pwritev", "-o", log] + wine.command(program)


def writes_to(log, path_pattern):
    """The write calls, by any process of the run, to a file whose path matches."""
    call = re.compile(r"^\d+ +p?writev?(64)?\(\d+<%s>," % path_pattern)
    with open(log, errors="replace") as calls:
        return [line.rstrip("\n") for line in calls if call.match(line)]


@pytest.mark.parametrize("where", ["dev_null", "console"])
def test_one_write_per_line(wine_env, program, tmp_path, where):
    require(wine.missing("strace"))
    registry.register(wine_env, str(tmp_path / "devices.reg"), VIDEO, AUDIO)
    log = str(tmp_path / "strace.log")

    if where == "console":
        result = terminal.run(traced(log, program), wine_env)
        writes = writes_to(log, r"/dev/pts/\d+")
    else:
        with open("/dev/null", "wb") as null:
            result = subprocess.run(traced(log, program), env=wine_env, stdin=subprocess.DEVNULL, stdout=null,
                                    stderr=subprocess.PIPE)
        writes = writes_to(log, re.escape("/dev/null"))

    assert result.returncode == 0
    assert len(writes) == LINES, "\n".join(writes[:20])
