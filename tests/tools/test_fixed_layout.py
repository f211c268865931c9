"""Every Wine process starts with the address layout fixed, and so do the
processes it starts in turn, Wine's console hosts and services: harness.wine.run,
the one way the project starts Wine, starts it so. Wine's loader is a planted
script that notes the personality of a process it starts."""

import os

import pytest

from harness import child, machine, pe, wine


@pytest.mark.parametrize("stdout", [wine.PIPE, wine.CONSOLE, os.devnull])
def test_a_wine_process_starts_without_address_randomization(monkeypatch, tmp_path, stdout):
    with open("/proc/self/personality") as own:
        assert not int(own.read(), 16) & child.ADDR_NO_RANDOMIZE, "the check itself runs without address randomization"
    noted = tmp_path / "personality"
    loader = tmp_path / "wine64"
    loader.write_text("#!/bin/sh\nsh -c 'cat /proc/self/personality' >>\"%s\"\n" % noted)
    loader.chmod(0o755)
    monkeypatch.setattr(machine, "WINE64", str(loader))
    monkeypatch.setattr(pe, "is_64bit", lambda program: True)

    result = wine.run("program.exe", stdout=stdout, timeout=60)

    assert result.returncode == 0, result.stderr
    personalities = noted.read_text().split()
    assert len(personalities) == 1
    assert int(personalities[0], 16) & child.ADDR_NO_RANDOMIZE
