"""Running the Windows program under Wine: the prefix, its server, device
registrations and a private PulseAudio server.

Every 64-bit Wine process starts through the 64-bit loader itself: the `wine`
wrapper starts the 32-bit loader first, which costs about a minute where
32-bit code runs only under qemu-i386. Only a 32-bit program goes through the
32-bit loader.

As a command, `python3 -m e2e.wine_support --create-prefix DIR` creates a
prefix in DIR unless a complete one is already there.
"""

import argparse
import contextlib
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64"
SKIP = 77

VIDEO = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"
AUDIO = "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"
# The 64-bit view and the one that 32-bit programs read.
CLASS_ROOTS = [r"HKEY_LOCAL_MACHINE\Software\Classes\CLSID",
               r"HKEY_LOCAL_MACHINE\Software\Classes\Wow6432Node\CLSID"]
SOME_FILTER = "{B5E4A8C6-0A7D-4E5B-9C1F-2D3E4F5A6B7C}"

# Written last when a prefix is created: a prefix without it is incomplete.
READY = "prefix-ready"


def missing_wine(*tools):
    """A reason why Wine, or one of the (command, Debian packages) pairs, cannot run here, or None."""
    for path in (WINE64, WINESERVER):
        if not os.path.exists(path):
            return "%s is missing: run scripts/setup.sh (Debian packages wine, wine64, wine32:i386)" % path
    for command, packages in tools:
        if shutil.which(command) is None:
            return "%s is missing: run scripts/setup.sh (Debian %s)" % (command, packages)
    return None


def test_arguments(doc):
    """The parser of the arguments every Wine test takes: the program and the prefix."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built list-capture-devices.exe")
    parser.add_argument("--prefix", required=True, help="a Wine prefix made by e2e.wine_support")
    return parser


def skip_or_fail(reason):
    """The exit status of a test that cannot run: skipped, but failed under CI=true."""
    print(reason)
    return 1 if os.environ.get("CI") == "true" else SKIP


def emulated_32bit():
    """True where 32-bit programs run only through qemu-i386 (about a minute a process)."""
    try:
        with open("/proc/sys/fs/binfmt_misc/qemu-i386") as entry:
            return entry.readline().strip() == "enabled"
    except OSError:
        return False


def is_64bit(program):
    with open(program, "rb") as pe:
        header = pe.read(4096)
    offset = struct.unpack_from("<I", header, 0x3C)[0]
    return struct.unpack_from("<H", header, offset + 4)[0] == 0x8664


def loader(program):
    return WINE64 if is_64bit(program) else WINE32


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(prefix, audio_server, locale="C.UTF-8"):
    """The environment of every Wine process of the prefix.

    `audio_server` is the PulseAudio address Wine's audio driver uses; None keeps
    the caller's own. Wine reads the server's device names through the locale's
    character set, and its ANSI code page follows the locale too: C.UTF-8 is
    always installed and gives code page 1252.
    """
    dropped = ("LC_", "LANG", "WINE") + (("PULSE_",) if audio_server else ())
    env = {key: value for key, value in os.environ.items() if not key.startswith(dropped)}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL=locale,
               # No Mono, no Gecko, no desktop menu entries: nothing the listing needs.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    if audio_server:
        env["PULSE_SERVER"] = audio_server
    return env


def no_audio_server(prefix):
    """An address where no server listens: the listing then holds registered devices only."""
    return "unix:" + os.path.join(prefix, "no-audio-server")


def start_server(env):
    """Starts a persistent Wine server, ending one that an interrupted run left.

    It keeps every descriptor it inherits open for its whole life, so it
    inherits none: not even a pipe to read errors from.
    """
    for command in ([WINESERVER, "-k"], [WINESERVER, "-w"]):
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def quiet(command, env, check=True):
    """Runs a helper whose output nobody reads; its error output is shown if it fails.

    That output goes to a file, not a pipe: the services a Wine process starts
    inherit it and outlive the process.
    """
    with tempfile.TemporaryFile() as errors:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=errors)
        if check and result.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s failed: %s" % (" ".join(command), errors.read().decode(errors="replace")))
    return result


@contextlib.contextmanager
def wine_server(env):
    """Keeps one Wine server up for the block and ends it and every Wine process after.

    Started first, it keeps later Wine processes from spawning a server that
    would hold a caller's pipe open.
    """
    start_server(env)
    try:
        # The first process of a server boots the prefix's services, which
        # would otherwise inherit the standard output of the first test run.
        quiet([WINE64, "reg", "query", r"HKCU\Software\Wine\Drivers", "/v", "Audio"], env)
        yield env
    finally:
        quiet([WINESERVER, "-k"], env, check=False)
        quiet([WINESERVER, "-w"], env, check=False)


def create_prefix(prefix):
    """Creates the prefix unless a complete one is there: on qemu-i386 this takes minutes."""
    if os.path.exists(os.path.join(prefix, READY)):
        return False
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    env = environment(prefix, no_audio_server(prefix))
    start_server(env)
    try:
        quiet([WINE64, "wineboot", "-i"], env)
        # PulseAudio and nothing else: a missing server then shows as no
        # audio devices instead of a silent fall-back to ALSA.
        quiet([WINE64, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f"], env)
    finally:
        quiet([WINESERVER, "-k"], env, check=False)
        quiet([WINESERVER, "-w"], env, check=False)
    open(os.path.join(prefix, READY), "w").close()
    return True


def utf16_hex(text):
    data = (text + "\0").encode("utf-16-le")
    return "hex(1):" + ",".join("%02x" % byte for byte in data)


def registration(video, audio):
    """A .reg file that replaces every registered capture device with these.

    A device is a dict of its registry values: text (any UTF-16 code units) or
    an int, stored as a REG_DWORD. Keys sort in list order, which is the order
    the system enumerates them in.
    """
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root in CLASS_ROOTS:
        for category in (VIDEO, AUDIO):
            lines += ["[-%s\\%s\\Instance]" % (root, category), ""]
        for category, devices in ((VIDEO, video), (AUDIO, audio)):
            for index, values in enumerate(devices):
                lines.append("[%s\\%s\\Instance\\device%04d]" % (root, category, index))
                lines.append('"CLSID"="%s"' % SOME_FILTER)
                for name, value in values.items():
                    if isinstance(value, int):
                        lines.append('"%s"=dword:%08x' % (name, value))
                    else:
                        lines.append('"%s"=%s' % (name, utf16_hex(value)))
                lines.append("")
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def register(env, reg_file, video=(), audio=()):
    """Replaces every registered capture device with these, in one import."""
    with open(reg_file, "wb") as out:
        out.write(registration(video, audio).encode("utf-16-le"))
    # The 64-bit regedit honours the file's key deletions, and Wow6432Node
    # names the 32-bit view there.
    quiet([WINE64, "regedit", "/S", windows_path(reg_file)], env)


def run(env, program, arguments=(), stdout=subprocess.PIPE):
    """Runs the program under the loader of its kind; standard error is kept apart."""
    return subprocess.run([loader(program), program] + list(arguments), env=env, stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE)


def run_on_terminal(env, program, arguments=()):
    """Runs the program with standard output on a pseudo-terminal in raw mode.

    Wine makes a terminal the program's console: what reaches the terminal is
    what its console host draws, each write to the console framed by the
    sequences that hide and show the cursor. Returns the terminal's bytes, the
    exit status and standard error.
    """
    master, slave = pty.openpty()
    try:
        tty.setraw(slave)
        # Wide enough that no line wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([loader(program), program] + list(arguments), env=env,
                                       stdin=subprocess.DEVNULL, stdout=slave, stderr=errors)
            os.close(slave)
            slave = None
            output = b""
            while True:
                ready, _, _ = select.select([master], [], [], 0.5)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: every end of the terminal is closed
                    break
                if not chunk:
                    break
                output += chunk
            process.wait()
            errors.seek(0)
            return output, process.returncode, errors.read()
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


@contextlib.contextmanager
def audio_server(directory, microphones=(), speakers=()):
    """A private PulseAudio server for the block; yields its address.

    It runs as the ordinary per-user daemon, on a socket in `directory`, with
    anonymous access. Each microphone is a null source and each speaker a null
    sink, whose monitor is a source too, with the description given. The
    server and its socket are gone when the block ends.
    """
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    address = "unix:" + os.path.join(directory, "native")
    # Nothing of the caller's own PulseAudio set-up is read or written.
    env = {key: value for key, value in os.environ.items() if not key.startswith(("PULSE_", "XDG_"))}
    env.update(HOME=directory, XDG_RUNTIME_DIR=directory, XDG_CONFIG_HOME=directory, PULSE_SERVER=address)
    script = os.path.join(directory, "server.pa")
    with open(script, "w") as out:
        out.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                  % os.path.join(directory, "native"))
    log = open(os.path.join(directory, "server.log"), "wb")
    server = subprocess.Popen(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"],
                              env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 20
        while quiet(["pactl", "info"], env, check=False).returncode != 0:
            if server.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(directory, "server.log"), errors="replace") as text:
                    raise RuntimeError("the PulseAudio server did not start: " + text.read())
            time.sleep(0.1)
        for index, description in enumerate(microphones):
            assert "'" not in description
            quiet(["pactl", "load-module", "module-null-source", "source_name=microphone%d" % index,
                   "description='%s'" % description], env)
        for index, description in enumerate(speakers):
            assert "'" not in description
            quiet(["pactl", "load-module", "module-null-sink", "sink_name=speaker%d" % index,
                   "sink_properties=device.description='%s'" % description], env)
        yield address
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Creates a Wine prefix for the Windows program.")
    parser.add_argument("--create-prefix", required=True, metavar="DIR")
    options = parser.parse_args()
    reason = missing_wine()
    if reason:
        return skip_or_fail(reason)
    started = time.monotonic()
    created = create_prefix(os.path.abspath(options.create_prefix))
    print("prefix %s in %.1f s" % ("created" if created else "already there", time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
