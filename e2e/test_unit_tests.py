"""The unit and platform contract tests, built for Windows, run under Wine, where
COM, OLE Automation, the code-page conversion, the console and msvcrt are the
real ones, in the locales that set the ANSI code pages the tests know.

The tests start with standard input on a pseudo-terminal: Wine gives them a
console of their own there, which the console tests write to and read back,
while their report goes to a file. A run that does not end in time is killed
and fails, naming the last case it started.
"""

import re

import pytest

from e2e.support import emulated_32bit
from e2e.scenarios import CP932, CP1252
from harness import terminal, wine

# Well below CTest's limit: a whole run takes about a minute where 32-bit code
# runs under qemu-i386, a few seconds elsewhere.
TIME_LIMIT = {True: 300, False: 60}


@pytest.mark.parametrize("locale", [CP1252, CP932], ids=["cp1252", "cp932"])
def test_unit_tests_pass(wine_env, unit_tests, locale):
    emulated = emulated_32bit(unit_tests)
    if emulated and locale != CP1252:
        pytest.skip("32-bit programs run only under qemu-i386 here, a minute a process: code page 1252 alone")

    result = terminal.run(wine.command(unit_tests), dict(wine_env, LC_ALL=locale), output_on_terminal=False,
                          input_on_terminal=True, timeout=TIME_LIMIT[emulated])

    report = result.stdout.decode(errors="replace")
    print(report)
    started = re.findall(r"^\[ RUN      \] (\S+)", report, re.MULTILINE)
    assert not result.timed_out, "no end after %d s; the last case started was %s" % (
        TIME_LIMIT[emulated], started[-1] if started else "none")
    assert result.returncode == 0, report[-4000:] + result.stderr.decode(errors="replace")
