"""Run commands side by side: each builds the program, or waits for the other
to, and lists the devices a run alone lists after them, which nothing they
left behind changes. In a copy of the source, whose build folder no other
test builds in meanwhile. The run command's 32-bit Wine lists an audio
server's devices, where Wine's exit crash may strike: the check is run once
more where a run command died of it after the whole listing (as the command
says), and for nothing else."""

import os
import shutil
import subprocess

import pytest

from expected.scenarios import SEPARATOR
from harness import build, prefixes, report
from harness.checks import require, rerun_once

# Pairs started together once the run prefix's server is ended, so that both
# wait for the next one and list at the same moment: without their turns at
# the prefix, every such pair has a listing short of a device.
PAIRS_ON_A_NEW_SERVER = 3


def run_command(source):
    return subprocess.Popen(["bash", "scripts/run.sh"], cwd=source, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run_pair(source):
    pair = [run_command(source) for _ in range(2)]
    outputs = [process.communicate(timeout=600) for process in pair]
    return [(process.returncode, *output) for process, output in zip(pair, outputs)]


def struck(status, stderr):
    """Whether the run command says that Wine's process died of Wine's exit crash."""
    return status > 128 and b"its 32-bit processes do so now and then as they exit" in stderr


def check_pair(pair, alone, what):
    """Fails where either run command of the pair lists other than `alone`, or
    does not end with status 0; raises WineExitCrash where the only fault is
    that crash after the whole listing."""
    problems = mismatches(pair, alone)
    if problems and all(stdout == alone and (status == 0 or struck(status, stderr))
                        for status, stdout, stderr in pair):
        raise report.WineExitCrash("%s:\n%s" % (what, "\n".join(problems)))
    assert not problems, "%s:\n%s" % (what, "\n".join(problems))


def mismatches(pair, alone):
    """What is wrong with a pair of run commands, both listings whole, where either differs from `alone`."""
    problems = []
    for number, (status, stdout, stderr) in enumerate(pair, 1):
        if status != 0 or stdout != alone:
            problems.append("run command %d of the pair: exit status %s, standard error %r" % (
                number, status, stderr.decode(errors="replace")))
    if problems:
        problems += ["listing %d: %r" % (number, stdout) for number, (_, stdout, _) in enumerate(pair, 1)]
        problems.append("a run alone: %r" % alone)
    return problems


@pytest.fixture
def source(tmp_path):
    """A copy of the source; after the test, the run commands' Wine server
    ended and the copy, its build and prefix with it, deleted."""
    require("wine", "pulseaudio", "pactl", "i686-w64-mingw32-g++")
    path = str(tmp_path / "source")
    build.copy_source(path)
    yield path
    prefix = run_prefix(path)
    if prefixes.is_whole(prefix):
        prefixes.end_server(prefix)
    shutil.rmtree(path)


def run_prefix(source):
    return os.path.join(source, "build", "mingw-i686", "run-prefix")


@rerun_once
def test_two_run_commands_at_once_list_what_one_lists(source):
    together = run_pair(source)
    process = run_command(source)
    alone = process.communicate(timeout=600)

    if struck(process.returncode, alone[1]):
        raise report.WineExitCrash("the run alone: " + alone[1].decode(errors="replace"))
    assert process.returncode == 0, alone[1].decode(errors="replace")
    assert (SEPARATOR + "\r\n").encode() in alone[0], alone[1].decode(errors="replace")
    check_pair(together, alone[0], "the first pair")
    for number in range(1, PAIRS_ON_A_NEW_SERVER + 1):
        prefixes.end_server(run_prefix(source))
        check_pair(run_pair(source), alone[0], "pair %d on a new server" % number)
