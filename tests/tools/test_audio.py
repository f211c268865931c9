"""A private PulseAudio server (harness.audio) never outlives the process that
started it: not even one killed at once, whose block never ends."""

import os
import shutil
import signal
import subprocess
import sys
import time

from e2e.support import children, require
from harness import machine

# Starts a server in the folder given and says so, then waits to be killed.
HOLDER = r"""
import sys, time
from harness import audio
with audio.server(sys.argv[1], ["Microphone"]):
    print("up", flush=True)
    time.sleep(600)
"""


def running(pid):
    """Whether the process is there and not a zombie left for its new parent to reap."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):  # gone before it is read, or as it is read
        return False


def test_the_server_ends_with_the_process_that_started_it_killed(tmp_path):
    for tool in ("pulseaudio", "pactl"):
        require(None if shutil.which(tool) else "%s is missing: run scripts/setup.sh" % tool)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(tmp_path / "audio-server")], cwd=machine.ROOT,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"up\n"
        servers = children(holder.pid, "pulseaudio")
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
        os.kill(servers[0], signal.SIGKILL)
    assert not left, "the PulseAudio server %d was still up 10 s after the process that started it was killed" % (
        servers[0])
