"""scripts/setup.sh: it refuses a system other than Debian 12 or 13 before it
changes anything, it installs and registers qemu-i386 in binfmt_misc only
where the kernel refuses i386 programs (scripts/lib/qemu_i386.sh), its installs
wait for the dpkg lock another apt or dpkg holds, and its apt-get update for
the lists lock another apt holds (scripts/lib/apt.sh).

Nothing is installed: dpkg, apt-get and setup's install of qemu-i386 are
stand-ins that note their call, or apt-get is given nothing to install, with
a dpkg folder, state, cache and sources of the check's own; the binfmt_misc
the registration rule acts on is a folder of the check's own.
"""

import fcntl
import os
import select
import signal
import stat
import subprocess
import time

import pytest

from harness import machine, wine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPPORTS = b"it supports Debian 12 (bookworm) and Debian 13 (trixie) only, and has changed nothing"


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


@pytest.mark.parametrize("os_release, found", [
    pytest.param('PRETTY_NAME="Ubuntu 24.04.1 LTS"\nID=ubuntu\nID_LIKE=debian\nVERSION_CODENAME=noble\n',
                 b"found Ubuntu 24.04.1 LTS (ID=ubuntu, VERSION_CODENAME=noble)", id="ubuntu-noble"),
    pytest.param('PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nID=debian\nVERSION_CODENAME=bullseye\n',
                 b"found Debian GNU/Linux 11 (bullseye) (ID=debian, VERSION_CODENAME=bullseye)", id="debian-bullseye"),
    pytest.param('PRETTY_NAME="Raspbian GNU/Linux 12 (bookworm)"\nID=raspbian\nID_LIKE=debian\n'
                 'VERSION_CODENAME=bookworm\n',
                 b"found Raspbian GNU/Linux 12 (bookworm) (ID=raspbian, VERSION_CODENAME=bookworm)",
                 id="derivative-named-bookworm"),
    pytest.param("", b"found no system named in /etc/os-release (ID=none, VERSION_CODENAME=none)", id="empty"),
    pytest.param('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_CODENAME=bookworm\n', None,
                 id="debian-bookworm"),
    pytest.param('PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nID=debian\nVERSION_CODENAME=trixie\n', None,
                 id="debian-trixie"),
])
def test_setup_refuses_other_systems_before_changing_anything(root_namespaces, tmp_path, os_release, found):
    fake_os_release = tmp_path / "os-release"
    fake_os_release.write_text(os_release)
    calls = tmp_path / "calls"
    stand_ins = tmp_path / "bin"
    stand_ins.mkdir()
    for name in ("dpkg", "apt-get"):
        executable(stand_ins / name, '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' % (name, calls))
    env = dict(os.environ, PATH="%s:%s" % (stand_ins, os.environ["PATH"]))
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
                             'mount --bind "$1" /etc/os-release && exec bash scripts/setup.sh', "setup-check",
                             fake_os_release], cwd=ROOT, env=env, capture_output=True, timeout=60)
    assert result.returncode != 0
    if found is None:
        assert SUPPORTS not in result.stderr
        assert calls.read_text().splitlines()[0] == "dpkg --add-architecture i386"
    else:
        assert result.stderr == b"setup.sh: " + found + b"; " + SUPPORTS + b"\n"
        assert not calls.exists()


# An i386 ELF program's first bytes, and the bytes of them that binfmt_misc
# compares: class 32-bit, little-endian, version 1, any ABI, an executable
# or a shared object (2 or 3), machine i386 (3).
I386_MAGIC = b"\x7fELF\x01\x01\x01\x00" + b"\x00" * 8 + b"\x02\x00\x03\x00"
I386_MASK = b"\xff" * 5 + b"\xfe\xfe\x00" + b"\xff" * 8 + b"\xfe\xff\xff\xff"
OURS = "/usr/bin/qemu-i386"
EARLIER = "/usr/bin/qemu-i386-static"
THEIRS = "/usr/libexec/qemu-binfmt/i386-binfmt-P"


def registration(interpreter):
    return ":qemu-i386:M:0:%s:%s:%s:F\n" % (
        "".join("\\x%02x" % byte for byte in I386_MAGIC), "".join("\\x%02x" % byte for byte in I386_MASK), interpreter)


def wine_stand_in(tmp_path, kind, binfmt):
    """A Wine loader that behaves as `kind` says."""
    if kind == "missing":
        return tmp_path / "no-wine"
    if kind in ("refused-by-kernel", "refused-through-qemu-too"):
        # A program the kernel really refuses (it knows no such format):
        # exec fails with ENOEXEC; the first kind runs once qemu-i386 is registered.
        not_a_program = tmp_path / "not-a-program"
        not_a_program.write_bytes(b"\x00" * 64)
        not_a_program.chmod(0o755)
        registered = '[ ! -s "%s/register" ] || { echo wine-9.0; exit 0; }\n' % binfmt
        text = "#!/bin/bash\n%sexec \"%s\"\n" % (registered if kind == "refused-by-kernel" else "", not_a_program)
    elif kind == "fails-otherwise":
        text = "#!/bin/sh\necho 'wine: could not load kernel32.dll, status c0000135' >&2\nexit 1\n"
    else:
        text = "#!/bin/sh\necho wine-9.0\n"
    return executable(tmp_path / "wine", text)


def setup_32bit(binfmt, binfmt_d, wine_loader, installed, install="works"):
    """Setup's 32-bit step, against this binfmt_misc folder, boot folder and
    Wine loader; its install of qemu-i386 is noted in `installed`, or fails."""
    return subprocess.run(
        ["bash", "-c", 'set -euo pipefail; . scripts/lib/qemu_i386.sh; binfmt=$1 binfmt_d=$2; '
         'installed=$4 install=$5; install_qemu_i386() { [ "$install" = works ] && echo qemu-i386 >>"$installed"; }; '
         'setup_32bit "$3"',
         "setup-check", binfmt, binfmt_d, wine_loader, installed, install], cwd=ROOT, capture_output=True, timeout=60)


def machine_with(tmp_path, entry_interpreter, boot_interpreter):
    """A binfmt_misc folder with a qemu-i386 entry of this interpreter, if
    any, and a boot folder with setup's line for that one, if any."""
    binfmt = tmp_path / "binfmt_misc"
    binfmt.mkdir()
    (binfmt / "register").write_text("")
    if entry_interpreter:
        (binfmt / "qemu-i386").write_text("enabled\ninterpreter %s\nflags: F\noffset 0\nmagic %s\nmask %s\n" % (
            entry_interpreter, I386_MAGIC.hex(), I386_MASK.hex()))
    binfmt_d = tmp_path / "binfmt.d"
    if boot_interpreter:
        binfmt_d.mkdir()
        (binfmt_d / "qemu-i386.conf").write_text(registration(boot_interpreter))
    return binfmt, binfmt_d


# Each case: how Wine's loader fares, the interpreter of the qemu-i386 entry
# there before and of setup's line in the boot file (None: there is none),
# then setup's exit status, what it says, and whether it registers its own
# qemu-i386.
@pytest.mark.parametrize("wine, entry_interpreter, boot_interpreter, status, said, registered", [
    pytest.param("refused-by-kernel", None, None, 0, b"32-bit programs run through " + OURS.encode(), True,
                 id="exec-format-error-registers"),
    pytest.param("refused-by-kernel", EARLIER, EARLIER, 0, b"32-bit programs run through " + OURS.encode(), True,
                 id="setups-earlier-entry-replaced"),
    pytest.param("runs", EARLIER, EARLIER, 0, b"32-bit programs run natively; binfmt_misc left as it is", False,
                 id="setups-earlier-entry-taken-away-where-the-kernel-runs-i386"),
    pytest.param("refused-by-kernel", OURS, OURS, 0, b"32-bit programs run through " + OURS.encode(), True,
                 id="setups-entry-registered-again"),
    pytest.param("refused-by-kernel", None, OURS, 0, b"32-bit programs run through " + OURS.encode(), True,
                 id="setups-boot-file-without-its-entry"),
    pytest.param("refused-by-kernel", THEIRS, None, 1,
                 b"(enabled, interpreter " + THEIRS.encode() + b") does not run them: it is this machine's own"
                 b" setting, left as it is", False, id="exec-format-error-with-the-machines-own-entry"),
    pytest.param("runs", EARLIER, None, 0,
                 b"32-bit programs run through " + EARLIER.encode() + b", this machine's own qemu-i386 entry: left"
                 b" as it is; every 32-bit test runs under it", False, id="an-entry-without-setups-boot-file"),
    pytest.param("fails-otherwise", None, None, 1, b"wine: could not load kernel32.dll, status c0000135", False,
                 id="other-failure-shows-wines-error"),
    pytest.param("missing", None, None, 1, b"no-wine: No such file or directory", False, id="no-loader"),
    pytest.param("runs", None, None, 0, b"32-bit programs run natively; binfmt_misc left as it is", False,
                 id="runs-natively"),
    pytest.param("runs", THEIRS, None, 0,
                 b"32-bit programs run through " + THEIRS.encode() + b", this machine's own qemu-i386 entry: left as"
                 b" it is", False, id="the-machines-own-entry"),
])
def test_qemu_i386_is_registered_only_where_the_kernel_refuses_i386(
        tmp_path, wine, entry_interpreter, boot_interpreter, status, said, registered):
    binfmt, binfmt_d = machine_with(tmp_path, entry_interpreter, boot_interpreter)
    entry = (binfmt / "qemu-i386").read_text() if entry_interpreter else None
    setups_entry = entry_interpreter is not None and entry_interpreter == boot_interpreter
    installed = tmp_path / "installed"

    result = setup_32bit(binfmt, binfmt_d, wine_stand_in(tmp_path, wine, binfmt), installed)

    assert result.returncode == status, result.stderr
    assert said in (result.stdout if status == 0 else result.stderr)
    assert installed.exists() == (registered or setups_entry)
    if registered:
        assert (binfmt / "register").read_text() == registration(OURS)
        assert (binfmt_d / "qemu-i386.conf").read_text() == registration(OURS)
    else:
        assert (binfmt / "register").read_text() == ""
        assert not (binfmt_d / "qemu-i386.conf").exists()
    if setups_entry:
        # Setup's own entry is taken away (binfmt_misc removes an entry written -1).
        assert (binfmt / "qemu-i386").read_text() == "-1\n"
    elif entry:
        assert (binfmt / "qemu-i386").read_text() == entry


@pytest.mark.parametrize("binfmt_misc, wine, said", [
    pytest.param("unmounted", "refused-by-kernel", b"no binfmt_misc is mounted on", id="binfmt-misc-not-mounted"),
    pytest.param("refusing", "refused-by-kernel", b"binfmt_misc refused to register qemu-i386",
                 id="registration-refused"),
    pytest.param("mounted", "refused-through-qemu-too", b"fails through " + OURS.encode() + b" too: its registration"
                 b" is taken back", id="loader-fails-through-qemu-too"),
])
def test_no_boot_registration_is_written_unless_the_live_one_works(tmp_path, binfmt_misc, wine, said):
    binfmt = tmp_path / "binfmt_misc"
    binfmt.mkdir()
    if binfmt_misc == "refusing":
        # Where binfmt_misc refuses the line, writing it fails.
        (binfmt / "register").symlink_to("/dev/full")
    elif binfmt_misc == "mounted":
        (binfmt / "register").write_text("")
    binfmt_d = tmp_path / "binfmt.d"

    result = setup_32bit(binfmt, binfmt_d, wine_stand_in(tmp_path, wine, binfmt), tmp_path / "installed")

    assert result.returncode == 1
    assert said in result.stderr
    assert not (binfmt_d / "qemu-i386.conf").exists()
    if binfmt_misc == "mounted":
        assert (binfmt / "qemu-i386").read_text() == "-1\n"


def test_a_failed_install_leaves_setups_earlier_registration_as_it_was(tmp_path):
    binfmt, binfmt_d = machine_with(tmp_path, EARLIER, EARLIER)
    entry = (binfmt / "qemu-i386").read_text()

    result = setup_32bit(binfmt, binfmt_d, wine_stand_in(tmp_path, "runs", binfmt), tmp_path / "installed",
                         install="fails")

    assert result.returncode != 0
    assert (binfmt / "qemu-i386").read_text() == entry
    assert (binfmt_d / "qemu-i386.conf").read_text() == registration(EARLIER)


def test_a_boot_registration_of_the_machines_own_is_left_as_it_is(tmp_path):
    binfmt = tmp_path / "binfmt_misc"
    binfmt.mkdir()
    (binfmt / "register").write_text("")
    binfmt_d = tmp_path / "binfmt.d"
    binfmt_d.mkdir()
    theirs = ":qemu-i386:M::\\x7fELF\\x01:\\xff\\xff\\xff\\xff\\xff:%s:P\n" % THEIRS
    (binfmt_d / "qemu-i386.conf").write_text(theirs)

    result = setup_32bit(binfmt, binfmt_d, wine_stand_in(tmp_path, "refused-by-kernel", binfmt),
                         tmp_path / "installed")

    assert result.returncode == 1
    assert b"qemu-i386.conf, which registers qemu-i386 at boot, is this machine's own: left as it is" in result.stderr
    assert (binfmt / "register").read_text() == ""
    assert (binfmt_d / "qemu-i386.conf").read_text() == theirs


# An apt of the check's own: its dpkg folder (whose lock-frontend file is the
# dpkg lock apt takes), state (whose lists/lock is the lists lock apt-get
# update takes), cache and sources are the check's, so that the machine's own
# locks are never held. Its one source is a folder of the check's, with one
# package, which apt-get update reads without the network.
APT_CONFIG = ('Dir::State "{0}/state";\nDir::State::status "{0}/dpkg/status";\nDir::Cache "{0}/cache";\n'
              'Dir::Etc::sourcelist "{0}/sources.list";\nDir::Etc::sourceparts "{0}/sources.list.d";\n'
              'APT::Sandbox::User "root";\n')
SOURCE = "deb [trusted=yes] file:{0}/repo ./\n"


def own_apt(tmp_path, sources=SOURCE):
    for folder in ("dpkg", "state", "state/lists", "cache", "sources.list.d", "repo"):
        (tmp_path / folder).mkdir()
    (tmp_path / "dpkg" / "status").write_text("")
    (tmp_path / "repo" / "Packages").write_text("Package: check\nVersion: 1\nArchitecture: all\n")
    (tmp_path / "sources.list").write_text(sources.format(tmp_path))
    (tmp_path / "apt.conf").write_text(APT_CONFIG.format(tmp_path))
    return dict(os.environ, APT_CONFIG=str(tmp_path / "apt.conf"))


def run_holding(lock_path, command, wait, env, waiting, let_go, hold=0.0):
    """Runs `command` (bash, after `. scripts/lib/apt.sh; apt_lock_wait=WAIT`) on
    a terminal while this process holds `lock_path` as apt and dpkg hold
    theirs: a write lock by fcntl, on the whole file. Once the terminal shows
    `waiting`, the lock is released `hold` seconds later if `let_go`, or else
    held until the command ends; one still running after 60 seconds is
    killed. Returns its exit status and what the terminal showed."""
    lock = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    reader, screen = wine.open_console()
    shown = b""
    try:
        process = subprocess.Popen(["bash", "-c", '. scripts/lib/apt.sh; apt_lock_wait=$1; ' + command, "setup-check",
                                    str(wait)], cwd=ROOT, env=env, stdin=subprocess.DEVNULL, stdout=screen,
                                   stderr=screen, start_new_session=True)
        os.close(screen)
        deadline = time.monotonic() + 60
        let_go_at = None
        while time.monotonic() < deadline:
            if lock is not None and let_go_at is not None and time.monotonic() >= let_go_at:
                os.close(lock)
                lock = None
            if not select.select([reader], [], [], 0.1)[0]:
                continue
            try:
                chunk = os.read(reader, 65536)
            except OSError:  # EIO: the command and all it started are gone
                break
            if not chunk:
                break
            shown += chunk
            if let_go and let_go_at is None and waiting in shown:
                let_go_at = time.monotonic() + hold
        else:
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(60)
    finally:
        os.close(reader)
        if lock is not None:
            os.close(lock)
    return process.returncode, shown


def holder():
    with open("/proc/self/comm", "rb") as comm:
        return comm.read().strip()


# apt waits up to `wait` seconds for the lock, which is released as soon as
# apt says, on the terminal it runs on, that it waits, or held until apt ends.
@pytest.mark.parametrize("wait, let_go, status, said", [
    pytest.param(900, True, 0, b"0 upgraded, 0 newly installed", id="released-while-apt-waits"),
    pytest.param(1, False, 100, b"E: Unable to acquire the dpkg frontend lock", id="held-past-the-wait"),
])
def test_apt_waits_for_the_dpkg_lock_another_process_holds(tmp_path, wait, let_go, status, said):
    env = own_apt(tmp_path)
    status_seen, shown = run_holding(tmp_path / "dpkg" / "lock-frontend", "apt_get install -y -q", wait, env,
                                     b"Waiting for cache lock: ", let_go)

    assert status_seen == status, shown
    assert said in shown
    waiting = {line for line in shown.splitlines() if line.startswith(b"Waiting for cache lock: ")}
    assert waiting == {b"Waiting for cache lock: Could not get lock %s/dpkg/lock-frontend. It is held by process %d "
                       b"(%s)..." % (bytes(tmp_path), os.getpid(), holder())}


UPDATE_WAITS = ("setup-check: apt-get update waits up to {0} s for apt's lists lock, which another apt holds"
                " (apt-daily's update, often, on a new machine), trying again every 2 s: ")
# apt's line on the lists lock this check holds.
HELD = "E: Could not get lock {0}/state/lists/lock. It is held by process {1} ({2})"


# Each case: how long apt_update waits, whether the lock is released (2.5 s
# after apt_update says it waits, time for a try more while held) or held
# until it ends, what the sources say, the locale it runs in (None: the
# check's own), then its exit status, the lines it shows ({0}: the check's
# folder), whether it says it waits, and whether the list of the check's
# source is there after.
@pytest.mark.parametrize("wait, let_go, sources, locale, status, said, waits, updated", [
    pytest.param(900, True, SOURCE, None, 0, [], True, True, id="released-while-it-waits"),
    pytest.param(900, True, SOURCE, "ru_RU.UTF-8", 0, [], True, True, id="released-in-a-locale-apt-speaks"),
    # A wait that outlasts a first try under load, whose bound bash counts in whole seconds.
    pytest.param(6, False, SOURCE, None, 100, [HELD, "E: Unable to lock directory {0}/state/lists/"], True, False,
                 id="held-past-the-wait"),
    pytest.param(900, False, "deb\n", None, 100, ["E: The list of sources could not be read."], False, False,
                 id="another-failure-fails-at-once"),
])
def test_apt_update_waits_for_the_lists_lock_another_process_holds(
        tmp_path, wait, let_go, sources, locale, status, said, waits, updated):
    env = own_apt(tmp_path, sources)
    if locale:
        env["LC_ALL"] = locale
        # apt's own words are not English there.
        assert b"Usage: apt-get" not in subprocess.run(["apt-get", "--help"], env=env, capture_output=True).stdout
    update_waits = UPDATE_WAITS.format(wait).encode()
    status_seen, shown = run_holding(tmp_path / "state" / "lists" / "lock", "apt_update -q", wait, env,
                                     update_waits, let_go, hold=2.5)

    assert status_seen == status, shown
    lines = shown.splitlines()
    for line in said:
        assert line.format(tmp_path, os.getpid(), holder().decode()).encode() in lines, shown
    held = HELD.format(tmp_path, os.getpid(), holder().decode()).encode()
    assert [line for line in lines if line.startswith(update_waits)] == ([update_waits + held] if waits else []), shown
    if status == 0:
        # What apt said on the tries that met the lock is not shown.
        assert not [line for line in lines if line.startswith(b"E: ")], shown
    assert any((tmp_path / "state" / "lists").glob("*_Packages*")) == updated


LOCALES = list(machine.LOCALES.values())
OFFERED = "".join("%s %s\n" % (locale, locale.partition(".")[2]) for locale in LOCALES)
# What `locale -a` prints where every locale the tests need is installed: glibc's own names.
INSTALLED = "C\nC.utf8\nPOSIX\n" + "".join(locale.replace("UTF-8", "utf8") + "\n" for locale in LOCALES)


@pytest.mark.parametrize("locale_gen, installed, generated, status", [
    pytest.param(OFFERED, INSTALLED, False, 0, id="every_locale_installed"),
    pytest.param(OFFERED, INSTALLED.replace("ja_JP.utf8\n", ""), True, 0, id="one_not_installed"),
    pytest.param(OFFERED.replace("ja_JP", "# ja_JP"), INSTALLED.replace("ja_JP.utf8\n", ""), True, 0,
                 id="one_not_offered_yet"),
    pytest.param(OFFERED.replace("ru_RU.UTF-8 UTF-8\n", ""), INSTALLED, False, 1, id="one_not_in_locale_gen"),
])
def test_locale_gen_runs_only_where_a_locale_is_missing(tmp_path, locale_gen, installed, generated, status):
    # locale-gen writes the locale archive anew under programs that read it.
    offered = tmp_path / "locale.gen"
    offered.write_text(locale_gen)
    calls = tmp_path / "calls"
    stand_ins = tmp_path / "bin"
    stand_ins.mkdir()
    executable(stand_ins / "locale", "#!/bin/sh\n[ \"$*\" = -a ] && printf '%%s' '%s'\n" % installed)
    executable(stand_ins / "locale-gen", '#!/bin/sh\necho "locale-gen $*" >>"%s"\n' % calls)
    result = subprocess.run(["bash", "-c", 'set -euo pipefail; . scripts/lib/locales.sh; locale_gen=$1; shift; '
                             'install_locales "$@"', "locales-check", str(offered)] + LOCALES, cwd=ROOT,
                            env=dict(os.environ, PATH="%s:%s" % (stand_ins, os.environ["PATH"])), capture_output=True,
                            timeout=60)

    assert result.returncode == status, result.stderr
    assert (calls.read_text() if calls.exists() else "") == ("locale-gen \n" if generated else "")
    if status == 0:
        assert offered.read_text() == OFFERED
    else:
        assert result.stderr == ("setup.sh: %s offers no ru_RU.UTF-8\n" % offered).encode()
