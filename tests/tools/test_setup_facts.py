"""commands/setup_facts.py, what setup asks: Wine's 32-bit loader's --version,
run as every Wine process runs, ends as a shell would where the kernel cannot
start the loader, which setup's qemu step tells from every other failure."""

import os
import subprocess
import sys

import pytest

from commands import setup_facts
from harness import machine


@pytest.mark.parametrize("loader, status, said", [
    pytest.param(b"\x00" * 64, 126, "Exec format error", id="refused_by_the_kernel"),
    pytest.param(None, 127, "No such file or directory", id="missing"),
    pytest.param(b"#!/bin/sh\necho wine-9.0\n", 0, "", id="runs"),
])
def test_the_loaders_version_fails_as_a_shell_says_where_the_kernel_cannot_start_it(
        monkeypatch, capfd, tmp_path, loader, status, said):
    path = tmp_path / "wine"
    if loader is not None:
        path.write_bytes(loader)
        path.chmod(0o755)
    monkeypatch.setattr(machine, "WINE32", str(path))

    assert setup_facts.main(["wine32-version"]) == status
    out, err = capfd.readouterr()
    assert said in err
    assert out == ("wine-9.0\n" if status == 0 else "")


def test_setup_registers_qemu_where_the_loaders_version_says_the_kernel_refuses_it(tmp_path):
    # setup_32bit as setup.sh runs it, with a loader no kernel runs: the
    # refusal must reach it as a shell's, or setup would stop, registering nothing.
    loader = tmp_path / "wine"
    loader.write_bytes(b"\x00" * 64)
    loader.chmod(0o755)
    binfmt = tmp_path / "binfmt_misc"
    binfmt.mkdir()
    (binfmt / "register").write_text("")
    installed = tmp_path / "installed"
    script = ('set -euo pipefail; . scripts/lib/qemu_i386.sh; binfmt=$1 binfmt_d=$2 installed=$3; '
              'install_qemu_i386() { echo qemu-i386 >>"$installed"; }; '
              'setup_32bit "$4" -c "import sys; from commands import setup_facts; from harness import machine; '
              'machine.WINE32 = sys.argv[1]; sys.exit(setup_facts.main([\'wine32-version\']))" "$5"')
    result = subprocess.run(["bash", "-c", script, "setup-check", str(binfmt), str(tmp_path / "binfmt.d"),
                             str(installed), sys.executable, str(loader)], cwd=machine.ROOT,
                            env=dict(os.environ, PYTHONPATH=machine.ROOT), capture_output=True, timeout=60)

    # The kernel still refuses it after the stand-in registration, so setup takes it back.
    assert b"for another reason" not in result.stderr, result.stderr
    assert installed.read_text() == "qemu-i386\n", result.stderr
    assert b"fails through" in result.stderr, result.stderr
