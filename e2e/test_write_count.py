"""The writes that reach standard output: one per line, whatever it is.

The program runs under strace with standard output on /dev/null (a character
device) and on a pseudo-terminal, which Wine makes the program's console.
Every line, the separator included, must leave in one write: on /dev/null
through the program's 4,096-byte output buffer (the run time gives a
character device none, and every character of a name was a write), on the
console as one console write, which Wine's console host draws in one write.
Under qemu-i386, strace sees the emulator's writes, one for each of the
32-bit program's.
"""

import re

import pytest

from harness import report, wine
from harness.checks import require, writes_to
from harness.wine import TIME_LIMIT

VIDEO = [{"FriendlyName": "Integrated Camera"}, {"FriendlyName": "Cam\u00e9ra \u20ac \u00ff"}, {"FriendlyName": ""}]
AUDIO = [{"FriendlyName": "Microphone (USB Audio Device) \u9ea6\u514b\u98ce"}]
LINES = len(VIDEO) + 1 + len(AUDIO)
OUTPUTS = {"dev_null": "/dev/null", "console": wine.CONSOLE}


@pytest.mark.parametrize("where", ["dev_null", "console"])
def test_one_write_per_line(program, wine_env, register_devices, tmp_path, where):
    require("strace")
    registration = register_devices(VIDEO, AUDIO)
    log = str(tmp_path / "strace.log")

    result = wine.run(program, env=wine_env, stdout=OUTPUTS[where], timeout=TIME_LIMIT,
                      wrapper=["strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64,pwritev", "-o", log])

    writes = writes_to(log, r"/dev/pts/\d+" if where == "console" else re.escape("/dev/null"))
    why = None if len(writes) == LINES else "%d writes to standard output, expected %d, one a line:\n%s" % (
        len(writes), LINES, "\n".join(writes[:20]))
    assert result.returncode == 0 and why is None, report.describe("the run under strace", result, why=why,
                                                                   before=[registration.replay()])
