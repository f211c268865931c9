"""The Windows program under Wine against devices registered in the registry.

Each scenario registers its devices the way a capture filter registers itself
(keys under the category's Instance key), runs the program and compares every
byte it writes, and its exit status, with the scenario's: with standard output
on a pipe, and on a pseudo-terminal, which Wine makes the program's console.
"""

import pytest

from expected.scenarios import OUTPUTS, SCENARIOS, SEPARATOR, lines
from harness import report, wine
from harness.checks import check_listing
from harness.wine import TIME_LIMIT


@pytest.mark.parametrize("output", OUTPUTS)
@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda scenario: scenario.name)
def test_scenario(program, wine_env, register_devices, scenario, output):
    registration = register_devices(scenario.video, scenario.audio)

    # The code page follows the locale the process starts in.
    check_listing(program, dict(wine_env, LC_ALL=scenario.locale), output, scenario.bytes_on(output), registration,
                  scenario.arguments)


# Standard output that is neither a pipe nor a console gets the ANSI bytes, or
# fails, and the program says so with exit status 1.
VIDEO = ({"FriendlyName": "Cam\u00e9ra \u20ac"},)
AUDIO = ({"FriendlyName": "Mic"},)
IN_CP1252 = lines(b"Cam\xe9ra \x80", SEPARATOR.encode(), b"Mic")


@pytest.mark.parametrize("where, status", [("file", 0), ("/dev/null", 0), ("/dev/full", 1), (wine.CLOSED, 1)],
                         ids=["file", "dev_null", "dev_full", "closed"])
def test_other_standard_output(program, wine_env, register_devices, tmp_path, where, status):
    registration = register_devices(VIDEO, AUDIO)
    path = str(tmp_path / "output") if where == "file" else where

    result = wine.run(program, env=wine_env, stdout=path, timeout=TIME_LIMIT)

    described = report.describe("the run", result, IN_CP1252 if where == "file" else None,
                                before=[registration.replay()])
    assert result.returncode == status, described
    if where == "file":
        assert result.stdout == IN_CP1252, described
