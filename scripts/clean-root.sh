#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would, on a machine that has
# nothing but Debian: bootstraps a fresh Debian root (minbase, with git to
# clone), clones the committed tree into it, and runs there
#
#   bash scripts/setup.sh && bash scripts/run.sh    (must succeed and print the separator)
#   bash scripts/setup.sh && bash scripts/test.sh
#
# then prints how long each step took. As root, from the project root:
#
#   bash scripts/clean-root.sh [--keep] [--without-i386] [bookworm|trixie]    (default bookworm)
#
# Nothing installed on this machine reaches the root: only the downloaded
# packages are kept between runs, in /var/cache/list-capture-devices/<suite>,
# which one run of the suite uses at a time (a second waits, saying so).
# Everything runs in a PID and mount namespace of its own, so that when it
# ends every process it started is gone and every mount with them; the root
# is then removed, unless --keep is given. In the root CI is true, whoever
# runs this: there nothing the commands need may be missing, so no test is
# skipped for want of a tool.
#
# binfmt_misc is the kernel's, shared with every root: a qemu-i386 that this
# machine registered would run the root's 32-bit programs, and the root's
# setup would find it and neither install nor register its own, as a new
# machine's setup does. So this machine's registration is saved to
# /run/list-capture-devices/qemu-i386.saved and taken away while the root
# runs, the root's setup registers its own where the kernel needs one, and
# afterwards the root's goes (it would outlive the root) and the saved one
# is put back. From the saving to the putting back a run holds the lock
# /run/list-capture-devices/clean-root.lock exclusively. Where the kernel
# runs i386 programs (and --without-i386 is not given) and binfmt_misc has
# no qemu-i386 entry, the root's setup registers none and there is nothing
# to take away: such a run leaves binfmt_misc as it is and holds the lock
# shared, so that runs of that kind go at once. A run waits while another
# holds the lock in a way that excludes it.
# A run that was killed leaves the saved registration behind: the next run
# puts it back before its bootstrap, and so does
#
#   bash scripts/clean-root.sh --restore-binfmt
#
# An entry named qemu-i386 that is neither the saved one nor the one the
# root's setup registers is never removed: the run stops there and says so.
#
# --without-i386 plays, on a kernel that runs i386 programs, one that does
# not: while the root runs, an entry of the run's own (refuse_i386) makes
# every i386 program on the machine fail to start with "Exec format error",
# so that the root's setup installs and registers qemu-i386 as it does on
# such a kernel, and every 32-bit test runs under it. The entry goes with
# the root's, and a killed run's goes at the next run or --restore-binfmt.
set -euo pipefail
# shellcheck source=scripts/lib/qemu_i386.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/qemu_i386.sh"
# shellcheck source=scripts/lib/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/apt.sh"

state=/run/list-capture-devices
times=()

timed() {
  local name=$1 begun=$SECONDS status=0
  shift
  "$@" || status=$?
  times+=("$(printf '  %-40s %5d s' "$name" $((SECONDS - begun)))")
  return $status
}

# check_run_command LISTING COMMAND...: runs the README's run command, its
# output shown and kept in LISTING. It fails when the command fails, whatever
# it printed, and when it printed no separator line.
check_run_command() {
  local listing=$1 status=0
  shift
  "$@" | tee "$listing" || status=$?
  if [ $status != 0 ]; then
    echo "FAILED: the run command exited with status $status" >&2
    return $status
  fi
  if ! grep -Eq -- '^-{43}'$'\r''?$' "$listing"; then
    echo "FAILED: the run command printed no separator line" >&2
    return 1
  fi
}

# in_root COMMAND: runs the command in the project's clone in $root, as root
# with a login's plain environment, where a new machine would have the
# kernel's file systems mounted (binfmt_misc too) and nothing else, and the
# packages it downloads kept in $cache.
in_root() {
  # The script is the inner bash's, which expands its own variables.
  # shellcheck disable=SC2016
  unshare --pid --fork --mount --propagation private --kill-child -- bash -euo pipefail -c '
    root=$1 cache=$2 command=$3
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc" 2>/dev/null || true
    mount --bind "$cache" "$root/var/cache/apt/archives"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI=true \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /root/list-capture-devices && $command"
  ' in_root "$root" "$cache" "$1"
}

# lock_binfmt [-s]: takes this machine's lock on what the runs change in
# binfmt_misc, exclusive, or shared with -s; it is held until the shell ends
# (a run killed lets it go with its last process). Taken again, it is let go
# first. While another run holds it in a way that excludes this one, waits.
lock_binfmt() {
  mkdir -p "$state"
  exec 9>"$state/clean-root.lock"
  flock -n "$@" 9 || { echo "waiting for the clean-root run that holds $state/clean-root.lock" >&2; flock "$@" 9; }
}

# lock_cache: takes the lock on $cache, the suite's downloaded packages,
# which the root's apt locks as its own: one run of a suite at a time uses
# it, and a second waits, while the lock on binfmt_misc may let runs of
# other suites go at once.
lock_cache() {
  exec 8<"$cache"
  flock -n 8 || { echo "waiting for the clean-root run that uses $cache" >&2; flock 8; }
}

# binfmt_entry_text: the qemu-i386 entry as binfmt_misc shows it, or nothing.
binfmt_entry_text() {
  [ ! -e "$binfmt/$qemu_i386_name" ] || cat "$binfmt/$qemu_i386_name"
}

# root_entry_text: the entry the root's setup registers, as binfmt_misc shows it.
root_entry_text() {
  printf 'enabled\ninterpreter %s\nflags: F\noffset 0\nmagic %s\nmask %s\n' \
    "$qemu_i386_interpreter" "$qemu_i386_magic" "$qemu_i386_mask"
}

# binfmt_registration: the line that registers again the entry binfmt_misc
# showed as its standard input.
binfmt_registration() {
  local line type=E offset="" magic="" mask="" interpreter="" flags=""
  while IFS= read -r line; do
    case $line in
      "interpreter "*) interpreter=${line#interpreter } ;;
      "flags: "*) flags=${line#flags: } ;;
      "offset "*) offset=${line#offset } ;;
      "magic "*) type=M magic=$(binfmt_escaped "${line#magic }") ;;
      "mask "*) mask=$(binfmt_escaped "${line#mask }") ;;
      "extension ."*) magic=${line#extension .} ;;
    esac
  done
  printf ':%s:%s:%s:%s:%s:%s:%s\n' "$qemu_i386_name" "$type" "$offset" "$magic" "$mask" "$interpreter" "$flags"
}

# restore_binfmt_entry: puts back this machine's entry, if a run saved it,
# and takes away the root's. Under lock_binfmt.
restore_binfmt_entry() {
  local saved=$state/$qemu_i386_name.saved machine current
  [ -e "$saved" ] || return 0
  machine=$(cat "$saved")
  current=$(binfmt_entry_text)
  if [ -n "$current" ]; then
    if [ "$current" != "$machine" ] && [ "$current" != "$(root_entry_text)" ]; then
      echo "clean-root.sh: binfmt_misc's $qemu_i386_name entry is neither this machine's, saved in $saved," \
        "nor the one the root's setup registers, so it is left as it is and the saved one is not put back:" >&2
      printf '%s\n' "$current" >&2
      return 1
    fi
    # Even one that reads as this machine's goes: with the F flag, the root's
    # setup registered the root's own interpreter under the same name.
    echo -1 >"$binfmt/$qemu_i386_name" || return
  fi
  if [ -n "$machine" ]; then
    binfmt_registration <<<"$machine" >"$binfmt/register" || return
    [ "$(head -n 1 <<<"$machine")" != disabled ] || echo 0 >"$binfmt/$qemu_i386_name" || return
  fi
  rm "$saved"
}

# take_binfmt_entry: saves this machine's entry (an empty file if it has
# none) and takes it away. Under lock_binfmt, once restore_binfmt_entry has
# put back what a killed run saved.
take_binfmt_entry() {
  local saved=$state/$qemu_i386_name.saved
  if [ -e "$saved" ]; then
    echo "clean-root.sh: $saved holds this machine's $qemu_i386_name entry already; put it back first" >&2
    return 1
  fi
  binfmt_entry_text >"$saved.new" || return
  mv "$saved.new" "$saved" || return
  [ ! -s "$saved" ] || echo -1 >"$binfmt/$qemu_i386_name"
}

# The entry that plays a kernel that runs no i386 program (--without-i386):
# it hands them to an interpreter that is no program, so that each of them
# fails to start with "Exec format error", as it does there. binfmt_misc
# tries the newest entry first, so the qemu-i386 that the root's setup then
# registers runs them.
refusal_name=list-capture-devices-no-i386

# refuse_i386 FOLDER: registers that entry, its interpreter made in FOLDER,
# which must allow programs to run: the F flag opens it now, as a program,
# and keeps it open, so it goes from FOLDER at once. Under lock_binfmt.
refuse_i386() {
  local interpreter=$1/$refusal_name status=0
  # A byte of no program's kind.
  printf '\0' >"$interpreter" && chmod 755 "$interpreter" || return
  printf ':%s:M:0:%s:%s:%s:F\n' "$refusal_name" "$(binfmt_escaped "$qemu_i386_magic")" \
    "$(binfmt_escaped "$qemu_i386_mask")" "$interpreter" >"$binfmt/register" || status=$?
  rm "$interpreter"
  return $status
}

# allow_i386: takes that entry away, where a run left it. Under lock_binfmt.
allow_i386() {
  [ ! -e "$binfmt/$refusal_name" ] || echo -1 >"$binfmt/$refusal_name"
}

# The smallest i386 program: an ELF header, one segment, and exit(0).
i386_program=7f454c46010101000000000000000000020003000100000054800408340000000000000000000000340020000100000000000000010000000000000000800408008004085d0000005d000000050000000010000031dbb801000000cd80

# runs_i386 FOLDER: whether that program, made in FOLDER, which must allow
# programs to run, runs.
runs_i386() {
  local program=$1/i386-program status=0
  # The format is the program's bytes, in the \xHH form.
  # shellcheck disable=SC2059
  printf "$(binfmt_escaped "$i386_program")" >"$program" && chmod 755 "$program" || return
  "$program" 2>/dev/null || status=$?
  rm "$program"
  return $status
}

# binfmt_untouched: whether binfmt_misc has no qemu-i386 entry and no
# refuse_i386 entry, and no run left this machine's entry saved.
binfmt_untouched() {
  [ ! -e "$binfmt/$qemu_i386_name" ] && [ ! -e "$binfmt/$refusal_name" ] && [ ! -e "$state/$qemu_i386_name.saved" ]
}

# lock_for_root FOLDER: takes the lock for a run whose root is made in FOLDER.
# Shared, binfmt_misc left as it is, where the run needs nothing changed
# there: no --without-i386, binfmt_untouched, and an i386 program runs, so
# that the root's setup registers nothing either. Otherwise exclusive: what a
# killed run left is put back, this machine's entry is taken away
# (binfmt_taken=true, for the clean-up), and with --without-i386 the kernel
# is played as one that runs no i386 program.
lock_for_root() {
  local folder=$1
  if [ "$without_i386" = false ]; then
    lock_binfmt -s
    if binfmt_untouched && runs_i386 "$folder"; then return 0; fi
  fi
  lock_binfmt
  restore_binfmt_entry
  allow_i386
  binfmt_taken=true
  take_binfmt_entry
  [ "$without_i386" = false ] || refuse_i386 "$folder"
}

# Sourced, this file gives its functions and runs nothing.
if (return 0 2>/dev/null); then return 0; fi

keep=false suite=bookworm restore_only=false without_i386=false
for argument in "$@"; do
  case $argument in
    --keep) keep=true ;;
    --restore-binfmt) restore_only=true ;;
    --without-i386) without_i386=true ;;
    bookworm | trixie) suite=$argument ;;
    *)
      echo "usage: bash scripts/clean-root.sh [--keep] [--without-i386] [bookworm|trixie]" >&2
      echo "       bash scripts/clean-root.sh --restore-binfmt" >&2
      exit 2
      ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "clean-root.sh changes binfmt_misc and bootstraps a root: run it as root" >&2; exit 1; }
# Where this machine has not mounted binfmt_misc, the run mounts it in a
# mount namespace of its own, which no mount outlives.
if ! mountpoint -q "$binfmt"; then
  # The script is the inner bash's, which expands its own arguments.
  # shellcheck disable=SC2016
  exec unshare --mount --propagation private -- \
    bash -c 'mount -t binfmt_misc binfmt_misc "$1" && shift && exec bash "$@"' \
    mount_binfmt "$binfmt" "$(realpath "$0")" "$@"
fi
cd "$(dirname "$0")/.."

if [ "$restore_only" = true ]; then
  lock_binfmt
  if [ -e "$binfmt/$refusal_name" ]; then
    allow_i386
    echo "The $refusal_name entry a --without-i386 run left is taken away"
  fi
  if [ -e "$state/$qemu_i386_name.saved" ]; then
    restore_binfmt_entry
    echo "This machine's $qemu_i386_name registration is put back"
  else
    echo "No run left a $qemu_i386_name registration to put back"
  fi
  exit 0
fi

# Debian's keys, which the apt of a Debian derivative (Ubuntu's) does not
# trust by itself; the root's apt then has its own. With the root's git and
# ca-certificates below, the only packages named outside setup.sh: they are
# needed before any root's setup can run, these two on this machine.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if ! command -v mmdebstrap >/dev/null || [ ! -e "$keyring" ]; then
  apt_update -q
  apt_get install -y -q --no-install-recommends mmdebstrap debian-archive-keyring
fi

cache=/var/cache/list-capture-devices/$suite
mkdir -p "$cache"
lock_cache
root=$(mktemp -d "/var/tmp/clean-root-$suite.XXXXXX")
binfmt_taken=false
# Run by the EXIT trap alone, which shellcheck takes for no call.
# shellcheck disable=SC2317
cleanup() {
  local status=$?
  if [ "$binfmt_taken" = true ]; then
    restore_binfmt_entry || status=1
    allow_i386 || status=1
  fi
  if [ "$keep" = true ]; then
    echo "The root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
# Interrupted, it still puts this machine's registration back and removes the root.
trap 'exit 130' INT TERM
# In the root's folder, which must allow programs to run, as the root's do.
lock_for_root "$root"

# Debian's own mirrors for the suite, its updates and security updates among
# them, as a new machine has them; nothing of this machine's apt set-up. The
# root's dpkg does not sync each file it writes (force-unsafe-io, in the
# root's dpkg.cfg.d): the root does not outlive a crash of this machine.
timed "bootstrap a Debian $suite root" \
  mmdebstrap --quiet --variant=minbase --keyring="$keyring" --include=git,ca-certificates \
  --dpkgopt=force-unsafe-io "$suite" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks "$PWD" "$root/root/list-capture-devices"

status=0
timed "setup, run command" \
  check_run_command "$root/run-command.out" in_root "bash scripts/setup.sh && bash scripts/run.sh" || status=$?
if [ $status = 0 ]; then
  timed "setup, test command" in_root "bash scripts/setup.sh && bash scripts/test.sh" || status=$?
fi

echo
echo "In a fresh Debian $suite root$([ "$without_i386" = false ] || echo ", on a kernel played as one that runs no i386 program"):"
printf '%s\n' "${times[@]}"
exit $status
