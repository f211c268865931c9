"""Run commands side by side: each builds the program, or waits for the other
to, and lists the devices a run alone lists after them, which nothing they
left behind changes. In a copy of the source, whose build folder no other
test builds in meanwhile."""

import os
import shutil
import subprocess

import pytest

from e2e.scenarios import SEPARATOR
from e2e.support import require
from harness import build, prefixes, wine


def run_command(source):
    return subprocess.Popen(["bash", "scripts/run.sh"], cwd=source, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.fixture
def source(tmp_path):
    """A copy of the source; after the test, the run commands' Wine server
    ended and the copy, its build and prefix with it, deleted."""
    require(wine.missing("pulseaudio", "pactl", "i686-w64-mingw32-g++"))
    path = str(tmp_path / "source")
    build.copy_source(path)
    yield path
    prefix = os.path.join(path, "build", "mingw-i686", "run-prefix")
    if prefixes.is_whole(prefix):
        prefixes.end_server(prefix)
    shutil.rmtree(path)


def test_two_run_commands_at_once_list_what_one_lists(source):
    pair = [run_command(source) for _ in range(2)]
    together = [process.communicate(timeout=600) for process in pair]
    alone = run_command(source).communicate(timeout=600)

    for process, (stdout, stderr) in zip(pair, together):
        assert process.returncode == 0, stderr.decode(errors="replace")
        assert stdout == alone[0], stderr.decode(errors="replace")
    assert (SEPARATOR + "\r\n").encode() in alone[0], alone[1].decode(errors="replace")
