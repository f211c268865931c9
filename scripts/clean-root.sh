#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would, on a machine that has
# nothing but Debian: bootstraps a fresh Debian root (minbase, with git to
# clone), clones the committed tree into it, and runs there
#
#   bash scripts/setup.sh && bash scripts/run.sh    (must print the separator)
#   bash scripts/setup.sh && bash scripts/test.sh
#
# then prints how long each step took. As root, from the project root:
#
#   bash scripts/clean-root.sh [--keep] [bookworm|trixie]    (default bookworm)
#
# Nothing installed on this machine reaches the root: only the downloaded
# packages are kept between runs, in /var/cache/list-capture-devices/<suite>.
# Everything runs in a PID and mount namespace of its own, so that when it
# ends every process it started is gone and every mount with them; the root
# is then removed, unless --keep is given.
#
# binfmt_misc is the kernel's, shared with every root: a qemu-i386 that this
# machine registered would run the root's 32-bit programs, where a new
# machine has its own release's (Debian 12's qemu 7.2 hangs Debian 13's
# 32-bit Wine on a console). So this machine's registration is taken away
# while the root runs, the root's setup registers its own, and afterwards
# the root's goes and this machine's is put back as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false suite=bookworm
for argument in "$@"; do
  case $argument in
    --keep) keep=true ;;
    bookworm | trixie) suite=$argument ;;
    *) echo "usage: bash scripts/clean-root.sh [--keep] [bookworm|trixie]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "clean-root.sh bootstraps a root: run it as root" >&2; exit 1; }
if ! command -v mmdebstrap >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
fi

times=()
timed() {
  local name=$1 begun=$SECONDS status=0
  shift
  "$@" || status=$?
  times+=("$(printf '  %-40s %5d s' "$name" $((SECONDS - begun)))")
  return $status
}

# binfmt COMMAND: runs the command where binfmt_misc is mounted, which this
# machine may not have done, without leaving the mount behind.
binfmt() {
  unshare --mount --propagation private -- bash -c 'binfmt=/proc/sys/fs/binfmt_misc
    mountpoint -q $binfmt || mount -t binfmt_misc binfmt_misc $binfmt; '"$1"
}
# This machine's qemu-i386 entry, as the line that registers it again, or "".
host_qemu=$(binfmt '[ ! -e $binfmt/qemu-i386 ] || awk '"'"'
  /^interpreter / { interpreter = $2 } /^flags: / { flags = $2 } /^offset / { offset = $2 }
  /^magic / { magic = $2 } /^mask / { mask = $2 }
  END { gsub(/../, "\\x&", magic); gsub(/../, "\\x&", mask)
        printf ":qemu-i386:M:%s:%s:%s:%s:%s\n", offset, magic, mask, interpreter, flags }'"'"' $binfmt/qemu-i386')
cache=/var/cache/list-capture-devices/$suite
mkdir -p "$cache"
root=$(mktemp -d /var/tmp/clean-root-$suite.XXXXXX)
cleanup() {
  binfmt '[ ! -e $binfmt/qemu-i386 ] || echo -1 >$binfmt/qemu-i386'
  [ -z "$host_qemu" ] || binfmt "echo '$host_qemu' >\$binfmt/register"
  if [ "$keep" = true ]; then
    echo "The root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
# Interrupted, it still puts this machine's registration back and removes the root.
trap 'exit 130' INT TERM
binfmt '[ ! -e $binfmt/qemu-i386 ] || echo -1 >$binfmt/qemu-i386'

# Debian's own mirrors for the suite, its updates and security updates among
# them, as a new machine has them; nothing of this machine's apt set-up.
timed "bootstrap a Debian $suite root" \
  mmdebstrap --quiet --variant=minbase --include=git,ca-certificates "$suite" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks "$PWD" "$root/root/list-capture-devices"

# in_root COMMAND: runs the command in the project's clone in the root, as
# root with a login's plain environment, where a new machine would have the
# kernel's file systems mounted (binfmt_misc too) and nothing else.
in_root() {
  unshare --pid --fork --mount --propagation private --kill-child -- bash -euo pipefail -c '
    root=$1 cache=$2 command=$3
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc" 2>/dev/null || true
    mount --bind "$cache" "$root/var/cache/apt/archives"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /root/list-capture-devices && $command"
  ' in_root "$root" "$cache" "$1"
}

listing=$root/run-command.out
run_command() {
  in_root "bash scripts/setup.sh && bash scripts/run.sh" | tee "$listing"
  grep -Eq -- '^-{43}'$'\r''?$' "$listing" || { echo "FAILED: the run command printed no separator line" >&2; return 1; }
}

status=0
timed "setup, run command" run_command || status=$?
if [ $status = 0 ]; then
  timed "setup, test command" in_root "bash scripts/setup.sh && bash scripts/test.sh" || status=$?
fi

echo
echo "In a fresh Debian $suite root:"
printf '%s\n' "${times[@]}"
exit $status
