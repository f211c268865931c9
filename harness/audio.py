"""A private PulseAudio server, whose sources Wine's audio driver lists as
microphones."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time

from harness import child


@contextlib.contextmanager
def server(microphones=(), speakers=()):
    """A private PulseAudio server for the block; yields its address.

    It runs as the ordinary per-user daemon, on a socket in a temporary
    folder of its own, so that servers of runs side by side never meet, with
    anonymous access. Each microphone is a null source and each speaker a
    null sink, whose monitor is a source too, with the description given. The
    server and its folder are gone when the block ends; the server is gone
    too when the process that runs the block dies without ending it.
    """
    if any("'" in description for description in list(microphones) + list(speakers)):
        raise ValueError("a description with a single quote cannot be given to pactl")
    directory = tempfile.mkdtemp(prefix="list-capture-devices-audio-")
    try:
        socket = os.path.join(directory, "native")
        address = "unix:" + socket
        # Nothing of the caller's own PulseAudio set-up is read or written.
        env = {key: value for key, value in os.environ.items() if not key.startswith(("PULSE_", "XDG_"))}
        env.update(HOME=directory, XDG_RUNTIME_DIR=directory, XDG_CONFIG_HOME=directory, PULSE_SERVER=address)
        script = os.path.join(directory, "server.pa")
        with open(script, "w") as out:
            out.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % socket)
        log_path = os.path.join(directory, "server.log")
        with open(log_path, "wb") as log:
            # The server never goes idle by itself, and a caller killed outright
            # never reaches the finally below: the kernel ends it instead. It
            # does so when the thread that started it ends, not the process: the
            # thread that runs the block, which outlives the server (the run
            # command's and pytest's fixtures' are the main thread).
            process = subprocess.Popen(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"],
                                       env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       preexec_fn=child.ends_with(os.getpid()))
        try:
            deadline = time.monotonic() + 20
            while _pactl(["info"], env).returncode != 0:
                if process.poll() is not None or time.monotonic() > deadline:
                    with open(log_path, errors="replace") as text:
                        raise RuntimeError("the PulseAudio server did not start: " + text.read())
                time.sleep(0.1)
            modules = [("module-null-source", "source_name=microphone%d" % index, "description='%s'" % description)
                       for index, description in enumerate(microphones)]
            modules += [("module-null-sink", "sink_name=speaker%d" % index,
                         "sink_properties=device.description='%s'" % description)
                        for index, description in enumerate(speakers)]
            for module in modules:
                loaded = _pactl(["load-module"] + list(module), env)
                if loaded.returncode != 0:
                    raise RuntimeError("pactl load-module %s failed: %s" % (" ".join(module), loaded.stderr))
            yield address
        finally:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    finally:
        shutil.rmtree(directory)


def _pactl(arguments, env):
    return subprocess.run(["pactl"] + arguments, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=60)


def user_server_running():
    """Whether the user's own audio server answers."""
    try:
        return subprocess.run(["pactl", "info"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False
