"""The unit and platform contract tests, built for Windows, run under Wine, where
COM, OLE Automation, the code-page conversion, the console and msvcrt are the
real ones, in the locales that set the ANSI code pages the tests know.

The tests start with standard input on a pseudo-terminal: Wine gives them a
console of their own there, which the console tests write to and read back,
while their report goes to a file. A run that does not end in time is killed
and fails, naming the last case it started; one that ends before GoogleTest's
run does fails as such.
"""

import re

import pytest

from e2e.support import unit_tests_time_limit
from e2e.scenarios import CP932, CP1252
from harness import googletest, wine


@pytest.mark.parametrize("locale", [CP1252, CP932], ids=["cp1252", "cp932"])
def test_unit_tests_pass(wine_env, unit_tests, locale):
    time_limit = unit_tests_time_limit(unit_tests)
    result = googletest.run(wine.command(unit_tests), dict(wine_env, LC_ALL=locale), time_limit)

    report = result.stdout.decode(errors="replace")
    print(report)
    started = re.findall(r"^\[ RUN      \] (\S+)", report, re.MULTILINE)
    assert not result.timed_out, "no end after %d s; the last case started was %s" % (
        time_limit, started[-1] if started else "none")
    assert result.finished, googletest.STOPPED_SHORT % result.returncode + "\n" + report[-4000:]
    assert result.returncode == 0, report[-4000:] + result.stderr.decode(errors="replace")
