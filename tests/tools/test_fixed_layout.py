"""Every way the harness starts Wine starts it with the address layout fixed
(machine.started), and so the processes it starts in turn: Wine's console
hosts and services. Wine's loader is a planted script that notes the
personality of a process it starts."""

import os
import subprocess

import pytest

from bench import run_benchmarks
from harness import machine, wine

# The personality flag that turns address space layout randomization off.
ADDR_NO_RANDOMIZE = 0x0040000

STARTS = {
    "program": lambda env: subprocess.run(wine.command("program.exe"), env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, check=True),
    "helper": lambda env: wine.quiet([machine.WINE64, "reg", "query", "HKCU"], env),
    "version": lambda env: machine.wine_version_text(),
    "benchmark": lambda env: run_benchmarks.timed_run(env, "program.exe", "pipe"),
}


@pytest.mark.parametrize("start", STARTS.values(), ids=STARTS.keys())
def test_every_wine_process_starts_without_address_randomization(monkeypatch, tmp_path, start):
    with open("/proc/self/personality") as own:
        assert not int(own.read(), 16) & ADDR_NO_RANDOMIZE, "the check itself runs without address randomization"
    noted = tmp_path / "personality"
    loader = tmp_path / "wine64"
    loader.write_text("#!/bin/sh\nsh -c 'cat /proc/self/personality' >>\"%s\"\n" % noted)
    loader.chmod(0o755)
    monkeypatch.setattr(machine, "WINE64", str(loader))
    monkeypatch.setattr(wine, "is_64bit", lambda program: True)
    machine.wine_version_text.cache_clear()
    try:
        start(dict(os.environ))
    finally:
        machine.wine_version_text.cache_clear()

    personalities = noted.read_text().split()
    assert len(personalities) == 1
    assert int(personalities[0], 16) & ADDR_NO_RANDOMIZE
