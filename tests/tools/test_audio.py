"""A private PulseAudio server (harness.audio) never outlives the process that
started it: not even one killed at once, whose block never ends."""

import os
import re
import shutil
import subprocess
import sys
import time

import psutil

from harness import machine
from harness.checks import require

# Starts a server and gives its address, then waits to be killed.
HOLDER = r"""
import time
from harness import audio
with audio.server(["Microphone"]) as address:
    print(address, flush=True)
    time.sleep(600)
"""


def running(process):
    """Whether the process is there and not a zombie left for its new parent to reap."""
    try:
        return process.status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def test_the_server_ends_with_the_process_that_started_it_killed():
    require("pulseaudio", "pactl")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER], cwd=machine.ROOT,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    # The server's folder, which holds its socket: the killed holder never
    # removes it, so the check does.
    folder = None
    try:
        try:
            address = holder.stdout.readline().decode()
            named = re.fullmatch(r"unix:(/.+/list-capture-devices-audio-[^/]+)/native\n", address)
            assert named, address
            folder = named.group(1)
            assert os.path.isdir(folder)
            servers = [child for child in psutil.Process(holder.pid).children() if child.name() == "pulseaudio"]
            assert len(servers) == 1
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

        deadline = time.monotonic() + 10
        while running(servers[0]) and time.monotonic() < deadline:
            time.sleep(0.1)

        left = running(servers[0])
        if left:
            servers[0].kill()
    finally:
        if folder:
            shutil.rmtree(folder)
    assert not left, "the PulseAudio server %d was still up 10 s after the process that started it was killed" % (
        servers[0].pid)
