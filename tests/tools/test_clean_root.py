"""scripts/clean-root.sh, through its functions (sourced, it runs nothing):
how it judges the run command, what the commands in the root are given, and
how it saves this machine's qemu-i386 entry in binfmt_misc and puts it back.

No root is bootstrapped, and the real qemu-i386 entry is never touched: the
binfmt_misc checks give the script, in its place, an entry named for the
check, whose magic no file starts with. That entry is the kernel's, seen by
the whole machine while the check runs, so those checks run only with
--machine-state.
"""

import fcntl
import inspect
import os
import shutil
import signal
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEPARATOR = b"-" * 43


def clean_root(script, *args, env=None, prefix=()):
    """Runs the bash `script`, given `args` as $1..., after sourcing clean-root.sh."""
    command = [*prefix, "bash", "-c", "set -euo pipefail; . scripts/clean-root.sh; " + script, "clean-root-check"]
    return subprocess.run([*command, *map(str, args)], cwd=ROOT, env=env, capture_output=True, timeout=60)


@pytest.mark.parametrize("output, status, expected_status, complaint", [
    pytest.param(b"Devices:\n" + SEPARATOR + b"\n", 1, 1, b"exited with status 1", id="separator-then-exit-1"),
    pytest.param(SEPARATOR + b"\n", 3, 3, b"exited with status 3", id="separator-then-exit-3"),
    pytest.param(b"Devices:\n" + SEPARATOR + b"\n", 0, 0, b"", id="separator-and-exit-0"),
    pytest.param(b"Devices:\r\n" + SEPARATOR + b"\r\n", 0, 0, b"", id="console-line-ends"),
    pytest.param(b"no devices\n", 0, 1, b"printed no separator line", id="exit-0-without-separator"),
    pytest.param(b"-" * 44 + b"\n", 0, 1, b"printed no separator line", id="longer-line-is-no-separator"),
])
def test_run_command_step(tmp_path, output, status, expected_status, complaint):
    printed = tmp_path / "printed"
    printed.write_bytes(output)
    listing = tmp_path / "listing"
    result = clean_root('check_run_command "$1" bash -c \'cat "$0"; exit "$1"\' "$2" "$3"', listing, printed, status)
    assert result.returncode == expected_status, result.stderr
    assert result.stdout == output
    assert listing.read_bytes() == output
    if complaint:
        assert b"FAILED: the run command " + complaint in result.stderr
    else:
        assert result.stderr == b""


@pytest.mark.parametrize("caller_ci", [None, "", "false", "0"], ids=["unset", "empty", "false", "zero"])
def test_commands_in_the_root_get_ci_true_and_nothing_of_the_caller(root_namespaces, tmp_path, caller_ci):
    # A root of this machine's own /usr, read-only, enough for in_root's
    # chroot, env and bash; every mount is gone with the namespace.
    root = tmp_path / "root"
    for folder in ("dev", "proc", "sys", "usr", "var/cache/apt/archives", "root/list-capture-devices"):
        (root / folder).mkdir(parents=True)
    for name in os.listdir("/"):
        if os.path.islink("/" + name) and os.readlink("/" + name).startswith("usr/"):
            os.symlink(os.readlink("/" + name), root / name)
    cache = tmp_path / "cache"
    cache.mkdir()
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    env["CALLERS_OWN"] = "1"
    if caller_ci is not None:
        env["CI"] = caller_ci
    result = clean_root('mount --bind /usr "$1/usr"; mount -o remount,bind,ro "$1/usr"; root=$1 cache=$2; in_root env',
                        root, cache, env=env, prefix=("unshare", "--mount", "--propagation", "private"))
    assert result.returncode == 0, result.stderr
    variables = dict(line.split("=", 1) for line in result.stdout.decode().splitlines())
    assert variables["CI"] == "true"
    assert variables["PWD"] == "/root/list-capture-devices"
    assert "CALLERS_OWN" not in variables


@pytest.mark.parametrize("held, wanted, waits", [
    pytest.param(fcntl.LOCK_EX, "", True, id="exclusive-held-exclusive-wanted"),
    pytest.param(fcntl.LOCK_EX, "-s", True, id="exclusive-held-shared-wanted"),
    pytest.param(fcntl.LOCK_SH, "", True, id="shared-held-exclusive-wanted"),
    pytest.param(fcntl.LOCK_SH, "-s", False, id="shared-held-shared-wanted"),
])
def test_a_second_run_waits_for_the_lock_unless_both_share_it(tmp_path, held, wanted, waits):
    state = tmp_path / "state"
    state.mkdir()
    with open(state / "clean-root.lock", "w") as holder:
        fcntl.flock(holder, held)
        second = clean_root('state=$1; lock_binfmt $2', state, wanted, prefix=("timeout", "2"))
    if waits:
        assert second.returncode == 124
        assert b"waiting for the clean-root run that holds " + bytes(state / "clean-root.lock") in second.stderr
    else:
        assert second.returncode == 0, second.stderr
        assert second.stderr == b""
    free = clean_root('state=$1; lock_binfmt $2', state, wanted, prefix=("timeout", "10"))
    assert free.returncode == 0, free.stderr
    assert free.stderr == b""


def test_a_run_that_shared_the_lock_takes_it_exclusively_when_it_is_free(tmp_path):
    state = tmp_path / "state"
    state.mkdir()
    taken = clean_root('state=$1; lock_binfmt -s; lock_binfmt; flock -n -s "$state/clean-root.lock" true',
                       state, prefix=("timeout", "10"))
    # flock's 1: the lock is held exclusively, and by the run alone, which waited for no one.
    assert taken.returncode == 1, taken.stderr
    assert taken.stderr == b""


def test_a_second_run_of_a_suite_waits_for_its_cache(tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    fd = os.open(cache, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        waiting = clean_root('cache=$1; lock_cache', cache, prefix=("timeout", "2"))
    finally:
        os.close(fd)
    assert waiting.returncode == 124
    assert b"waiting for the clean-root run that uses " + bytes(cache) in waiting.stderr
    free = clean_root('cache=$1; lock_cache', cache, prefix=("timeout", "10"))
    assert free.returncode == 0, free.stderr
    assert free.stderr == b""


def escaped(data):
    """The bytes as a binfmt_misc registration line takes them."""
    return "".join("\\x%02x" % byte for byte in data)


class Entry:
    """The entry a check gives clean-root.sh in qemu-i386's place, registered
    with the flags the root's setup gives qemu-i386 (the interpreter is
    /bin/false), and a state folder of the check's own."""

    def __init__(self, tmp_path):
        self.name = "list-capture-devices-check-%d-%s" % (os.getpid(), os.urandom(4).hex())
        self.magic = os.urandom(16).hex()
        self.mask = "ff" * 12 + "fe" + "ff" * 3
        self.state = tmp_path / "state"
        self.saved = self.state / (self.name + ".saved")
        self.env = dict(os.environ, CHECK_STATE=str(self.state), CHECK_NAME=self.name, CHECK_MAGIC=self.magic,
                        CHECK_MASK=self.mask)

    def run(self, script, *args):
        """Runs `script` with clean-root.sh's functions given this entry, and binfmt_misc mounted."""
        return clean_root('state=$CHECK_STATE qemu_i386_name=$CHECK_NAME qemu_i386_interpreter=/bin/false '
                          'qemu_i386_magic=$CHECK_MAGIC qemu_i386_mask=$CHECK_MASK; '
                          'mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"; ' + script,
                          *args, env=self.env, prefix=("unshare", "--mount", "--propagation", "private"))

    def register(self, line, *then):
        registered = self.run('printf "%s\\n" "$1" >"$binfmt/register"; ' + "; ".join(then), line)
        assert registered.returncode == 0, registered.stderr

    def text(self):
        """The entry as binfmt_misc shows it, or "" when there is none."""
        shown = self.run('[ ! -e "$binfmt/$qemu_i386_name" ] || cat "$binfmt/$qemu_i386_name"')
        assert shown.returncode == 0, shown.stderr
        return shown.stdout.decode()

    def roots_text(self):
        return "enabled\ninterpreter /bin/false\nflags: F\noffset 0\nmagic %s\nmask %s\n" % (self.magic, self.mask)

    def remove(self):
        self.run('[ ! -e "$binfmt/$qemu_i386_name" ] || echo -1 >"$binfmt/$qemu_i386_name"')


@pytest.fixture
def entry(root_namespaces, tmp_path):
    made = Entry(tmp_path)
    yield made
    made.remove()


# This machine's own entry, as the check registers it before a run.
MACHINE_ENTRIES = {
    "magic": lambda entry: entry.register(":%s:M::%s::/bin/true:" % (entry.name, escaped(os.urandom(16)))),
    "disabled": lambda entry: entry.register(":%s:M::%s::/bin/true:" % (entry.name, escaped(os.urandom(16))),
                                             'echo 0 >"$binfmt/$qemu_i386_name"'),
    "extension": lambda entry: entry.register(":%s:E::check%s::/bin/true:" % (entry.name, os.urandom(8).hex())),
    "same-as-the-roots": lambda entry: entry.register(":%s:M:0:%s:%s:/bin/false:F" % (
        entry.name, escaped(bytes.fromhex(entry.magic)), escaped(bytes.fromhex(entry.mask)))),
    "none": lambda entry: None,
}


@pytest.mark.machine_state
@pytest.mark.parametrize("machine", MACHINE_ENTRIES)
def test_the_next_run_puts_back_what_a_killed_run_took(entry, machine):
    MACHINE_ENTRIES[machine](entry)
    before = entry.text()
    assert before.startswith("disabled\n") == (machine == "disabled")
    # A run that took the machine's entry away, whose root registered its own,
    # and that was then killed.
    killed = entry.run('lock_binfmt; restore_binfmt_entry; take_binfmt_entry; '
                       'qemu_i386_registration >"$binfmt/register"; kill -KILL $$')
    assert killed.returncode == -signal.SIGKILL, killed.stderr
    assert entry.text() == entry.roots_text()
    assert entry.saved.read_text() == before
    following = entry.run('lock_binfmt; restore_binfmt_entry')
    assert following.returncode == 0, following.stderr
    assert entry.text() == before
    assert not entry.saved.exists()


@pytest.mark.machine_state
def test_an_entry_neither_saved_nor_the_roots_is_left_alone(entry):
    MACHINE_ENTRIES["magic"](entry)
    before = entry.text()
    stranger = ":%s:M::%s::/bin/echo:" % (entry.name, escaped(os.urandom(16)))
    taken = entry.run('lock_binfmt; take_binfmt_entry; printf "%s\\n" "$1" >"$binfmt/register"', stranger)
    assert taken.returncode == 0, taken.stderr
    strangers_text = entry.text()
    restored = entry.run('lock_binfmt; restore_binfmt_entry')
    assert restored.returncode == 1
    assert b"entry is neither this machine's, saved in " + bytes(entry.saved) in restored.stderr
    assert entry.text() == strangers_text
    assert "interpreter /bin/echo\n" in strangers_text
    assert entry.saved.read_text() == before


@pytest.mark.machine_state
def test_a_saved_entry_that_cannot_be_registered_again_stays_saved(entry, tmp_path):
    interpreter = tmp_path / "interpreter"
    shutil.copy("/bin/true", interpreter)
    entry.register(":%s:M::%s::%s:F" % (entry.name, escaped(os.urandom(16)), interpreter))
    before = entry.text()
    taken = entry.run('lock_binfmt; take_binfmt_entry')
    assert taken.returncode == 0, taken.stderr
    interpreter.unlink()
    # As the run's clean-up calls it, where a failing command does not end the function.
    restored = entry.run('lock_binfmt; restore_binfmt_entry || exit 3')
    assert restored.returncode == 3
    assert entry.text() == ""
    assert entry.saved.read_text() == before


def test_a_plain_run_skips_every_check_that_registers_an_entry():
    registering = [name for name, check in globals().items()
                   if name.startswith("test_") and "entry" in inspect.signature(check).parameters]
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "-rs", __file__,
                             "-k", " or ".join(registering)], cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=120)
    reasons = [line for line in result.stdout.splitlines() if line.startswith("SKIPPED")]
    # 77: every check the run selected was skipped.
    assert result.returncode == 77, result.stdout
    assert reasons and all(line.endswith("run it with --machine-state") for line in reasons), result.stdout


@pytest.mark.machine_state
def test_without_i386_programs_fail_as_on_a_kernel_without_them_until_an_emulator_is_registered(entry, tmp_path):
    # A script of the check's own in place of an i386 program, so that no
    # real program of the machine is refused while the check runs: its first
    # 16 bytes are the entry's magic. The NUL in them keeps bash from running
    # it as a script itself once the kernel refuses it, as it would not run
    # a binary.
    script = b"#!/bin/sh\n#\0" + os.urandom(2).hex().encode() + b"\necho native\n"
    entry.magic = script[:16].hex()
    entry.env["CHECK_MAGIC"] = entry.magic
    program = tmp_path / "program"
    program.write_bytes(script)
    program.chmod(0o755)
    emulator = tmp_path / "emulator"
    emulator.write_text("#!/bin/sh\necho emulated\n")
    emulator.chmod(0o755)
    refusal = entry.name + "-refusal"
    folder = tmp_path / "root"
    folder.mkdir()
    try:
        native = entry.run('"$1"', program)
        refused = entry.run('refusal_name=$1; refuse_i386 "$3"; "$2"', refusal, program, folder)
        # As the root's setup registers qemu-i386, after the refusal.
        entry.register(":%s:M:0:%s:%s:%s:F" % (
            entry.name, escaped(script[:16]), escaped(bytes.fromhex(entry.mask)), emulator))
        emulated = entry.run('"$1"', program)
        allowed = entry.run('refusal_name=$1; allow_i386; [ ! -e "$binfmt/$refusal_name" ]', refusal)
    finally:
        entry.run('refusal_name=$1; allow_i386', refusal)

    assert native.stdout == b"native\n", native.stderr
    assert refused.returncode == 126 and b"Exec format error" in refused.stderr, refused.stderr
    assert emulated.stdout == b"emulated\n", emulated.stderr
    assert allowed.returncode == 0, allowed.stderr
    # The interpreter went as it was registered: the kernel holds it open.
    assert os.listdir(folder) == []


def kill_a_run_after_its_root_registered(entry, folder):
    killed = entry.run('lock_binfmt; take_binfmt_entry; qemu_i386_registration >"$binfmt/register"; kill -KILL $$')
    assert killed.returncode == -signal.SIGKILL, killed.stderr


def refuse_the_program(entry, folder):
    """Plays a kernel that runs no i386 program, with an entry of another name than the run's."""
    refused = entry.run('refusal_name=$1; refuse_i386 "$2"', entry.name + "-kernel", folder)
    assert refused.returncode == 0, refused.stderr


# How the machine is before a run, and whether the run is given --without-i386.
LOCK_CASES = {
    "nothing-to-change": (lambda entry, folder: None, False, "shared"),
    "without-i386": (lambda entry, folder: None, True, "exclusive"),
    "machines-entry": (lambda entry, folder: MACHINE_ENTRIES["magic"](entry), False, "exclusive"),
    "left-by-a-killed-run": (kill_a_run_after_its_root_registered, False, "exclusive"),
    "kernel-refuses-i386": (refuse_the_program, False, "exclusive"),
}


@pytest.mark.machine_state
@pytest.mark.parametrize("case", LOCK_CASES)
def test_a_run_shares_the_lock_only_where_it_changes_nothing_in_binfmt_misc(entry, tmp_path, case):
    before_the_run, without_i386, expected = LOCK_CASES[case]
    # In place of an i386 program, a script of the check's own, which the
    # kernel runs where no entry takes it, as in the check of --without-i386.
    script = b"#!/bin/sh\n#\0" + os.urandom(2).hex().encode() + b"\ntrue\n"
    entry.magic = script[:16].hex()
    entry.env["CHECK_MAGIC"] = entry.magic
    folder = tmp_path / "root"
    folder.mkdir()
    try:
        before_the_run(entry, folder)
        before = entry.text()
        # What the run holds, seen from outside it; then its clean-up.
        run = entry.run('refusal_name=$1 i386_program=$2 without_i386=$3 binfmt_taken=false; lock_for_root "$4"; '
                        'if flock -n -s "$state/clean-root.lock" true; then echo shared; else echo exclusive; fi; '
                        'refused=$([ ! -e "$binfmt/$refusal_name" ] || echo refused); '
                        '[ "$binfmt_taken" = false ] || { restore_binfmt_entry; allow_i386; }; echo "$refused"',
                        entry.name + "-refusal", script.hex(), str(without_i386).lower(), folder)
    finally:
        entry.run('refusal_name=$1; allow_i386', entry.name + "-kernel")
        entry.run('refusal_name=$1; allow_i386', entry.name + "-refusal")

    assert run.returncode == 0, run.stderr
    assert run.stdout == (expected + "\n" + ("refused" if without_i386 else "") + "\n").encode(), run.stderr
    if case == "left-by-a-killed-run":
        assert before == entry.roots_text()
        assert entry.text() == ""
    else:
        assert entry.text() == before
    assert not entry.saved.exists()
    assert os.listdir(folder) == []
