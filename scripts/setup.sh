#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 or 13
# machine (as root): the host toolchain and test tools (clang-format,
# clang-tidy, shellcheck and flake8 among them), MinGW-w64 for both Windows
# targets, Wine with its 32-bit half, PulseAudio for microphones Wine can
# list, pytest with its rerun plugin, pefile and psutil for Debian's own python3, which runs the
# harness, osslsigncode and openssl to sign the release and sbsigntool to
# check that a signature belongs to it, faketime to check that years later, GNU time for
# the benchmark's memory figures, and, where the kernel runs no 32-bit code,
# qemu 10's statically linked qemu-i386 to run it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/qemu_i386.sh
. scripts/lib/qemu_i386.sh
# shellcheck source=scripts/lib/apt.sh
. scripts/lib/apt.sh
# shellcheck source=scripts/lib/locales.sh
. scripts/lib/locales.sh

# The packages below are named as Debian 12 and 13 name them: anywhere else
# setup stops before it changes anything.
[ ! -r /etc/os-release ] || . /etc/os-release
case ${ID:-}/${VERSION_CODENAME:-} in
  debian/bookworm | debian/trixie) ;;
  *)
    echo "setup.sh: found ${PRETTY_NAME:-no system named in /etc/os-release}" \
      "(ID=${ID:-none}, VERSION_CODENAME=${VERSION_CODENAME:-none}); it supports Debian 12 (bookworm) and" \
      "Debian 13 (trixie) only, and has changed nothing" >&2
    exit 1
    ;;
esac

packages=(
  cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev valgrind
  python3 python3-pytest python3-pytest-rerunfailures python3-pefile python3-psutil
  clang libclang-rt-dev clang-format clang-tidy shellcheck python3-flake8
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64 wine32:i386
  pulseaudio pulseaudio-utils
  locales strace time
  openssl sbsigntool faketime
)

dpkg --add-architecture i386
# osslsigncode 2.9, Debian 13's: Debian 12's 2.5 writes a detached signature
# in a form 2.9 does not read back, and a wrong PE checksum, so a signed
# release would not rebuild the same on both. Debian 12 has 2.9 in its
# backports, from the mirror its own packages come from.
if [ "${VERSION_CODENAME:-}" = bookworm ]; then
  # $(REPO_URI) is apt-get's own field, which it fills in itself.
  # shellcheck disable=SC2016
  mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' 'Created-By: Packages' 'Release: bookworm' |
    head -n 1)
  [ -n "$mirror" ] || { echo "setup.sh: no apt source names bookworm, whose mirror has its backports" >&2; exit 1; }
  echo "deb $mirror bookworm-backports main" >/etc/apt/sources.list.d/list-capture-devices-bookworm-backports.list
  packages+=(osslsigncode/bookworm-backports)
  # Debian 13's qemu 10 as well, where 32-bit code is emulated: under Debian
  # 12's own 7.2 a 32-bit Wine process takes about ten seconds, not one.
  qemu_user=qemu-user/bookworm-backports
else
  packages+=(osslsigncode)
  qemu_user=qemu-user
fi
apt_update -q
apt_get install -y -q --no-install-recommends "${packages[@]}"

# The locales the Wine tests start programs in (scripts/lib/locales.sh).
# shellcheck disable=SC2046 # one locale a line, and no name holds a space
install_locales $(python3 -m commands.setup_facts locales)

# qemu 10's qemu-user holds its emulators statically linked (qemu-i386 among
# them); its binfmt_misc registrations, a recommended package, are left out.
install_qemu_i386() {
  apt_get install -y -q --no-install-recommends "$qemu_user"
}

# Wine's 32-bit loader is an i386 ELF program: binfmt_misc, mounted here if
# it is not, tells whether it runs natively or through qemu-i386
# (scripts/lib/qemu_i386.sh). A failed mount is shown: where the kernel runs
# 32-bit code itself, nothing needs it.
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt" ||
  echo "setup.sh: binfmt_misc could not be mounted on $binfmt (see above)" >&2
setup_32bit python3 -m commands.setup_facts wine32-version
