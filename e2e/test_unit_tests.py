"""The unit and platform contract tests, built for Windows, run under Wine, where
COM, OLE Automation, the code-page conversion, the console and msvcrt are the
real ones, in the locales that set the ANSI code pages the tests know.

The tests start with standard input on a pseudo-terminal: Wine gives them a
console of their own there, which the console tests write to and read back,
while their report goes to a file.
"""

import pytest

from e2e.conftest import skip_emulated_32bit
from e2e.scenarios import CP932, CP1252
from winedriver import terminal, wine


@pytest.mark.parametrize("locale", [CP1252, CP932], ids=["cp1252", "cp932"])
def test_unit_tests_pass(wine_env, unit_tests, locale):
    # The 64-bit build of the same tests runs there instead.
    skip_emulated_32bit(unit_tests)

    result = terminal.run(wine.command(unit_tests), dict(wine_env, LC_ALL=locale), output_on_terminal=False,
                          input_on_terminal=True)

    report = result.stdout.decode(errors="replace")
    print(report)
    assert result.returncode == 0, report[-4000:] + result.stderr.decode(errors="replace")
