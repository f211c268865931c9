"""The Windows program under Wine against devices registered in the registry.

Each scenario registers its devices the way a capture filter registers itself
(keys under the category's Instance key), runs the program and compares every
byte it writes, and its exit status, with the scenario's: with standard output
on a pipe, and on a pseudo-terminal, which Wine makes the program's console.
"""

import pytest

from e2e.support import skip_emulated_32bit
from e2e.scenarios import SCENARIOS, SEPARATOR, Output, lines
from harness import registry, terminal, wine


def run(env, program, scenario, output):
    """The bytes the program writes, its exit status and its standard error."""
    # The code page follows the locale the process starts in.
    env = dict(env, LC_ALL=scenario.locale)
    if output is Output.CONSOLE:
        result = terminal.run(wine.command(program, scenario.arguments), env)
        return result.shown, result.returncode, result.stderr
    result = wine.run(env, program, scenario.arguments)
    return result.stdout, result.returncode, result.stderr


@pytest.mark.parametrize("output", list(Output), ids=lambda output: output.value)
@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda scenario: scenario.name)
def test_scenario(wine_env, program, tmp_path, scenario, output):
    if output not in scenario.emulated_32bit:
        skip_emulated_32bit(program)
    registry.register(wine_env, str(tmp_path / "devices.reg"), scenario.video, scenario.audio)

    written, status, errors = run(wine_env, program, scenario, output)

    assert (written, status) == (scenario.bytes_on(output), 0), errors.decode(errors="replace")


# Standard output that is neither a pipe nor a console gets the ANSI bytes, or
# fails, and the program says so with exit status 1.
VIDEO = ({"FriendlyName": "Cam\u00e9ra \u20ac"},)
AUDIO = ({"FriendlyName": "Mic"},)
IN_CP1252 = lines(b"Cam\xe9ra \x80", SEPARATOR.encode(), b"Mic")


@pytest.mark.parametrize("where, status", [("file", 0), ("/dev/null", 0), ("/dev/full", 1), ("closed", 1)],
                         ids=["file", "dev_null", "dev_full", "closed"])
def test_other_standard_output(wine_env, program, tmp_path, where, status):
    skip_emulated_32bit(program)
    registry.register(wine_env, str(tmp_path / "devices.reg"), VIDEO, AUDIO)
    path = str(tmp_path / "output") if where == "file" else where

    if where == "closed":
        result = wine.run(wine_env, program, stdout=None, close_stdout=True)
    else:
        with open(path, "wb") as target:
            result = wine.run(wine_env, program, stdout=target)

    assert result.returncode == status, result.stderr.decode(errors="replace")
    if where == "file":
        with open(path, "rb") as written:
            assert written.read() == IN_CP1252
