#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 or 13
# machine (as root): the host toolchain and test tools (clang-format and
# clang-tidy among them), MinGW-w64 for both Windows targets, Wine with its
# 32-bit half, PulseAudio for microphones Wine can list, pytest and pefile for
# Debian's own python3, which runs the harness, osslsigncode and openssl to
# sign the release and sbsigntool to check that a signature belongs to it,
# faketime to check that years later, and a statically linked qemu-i386 to run
# 32-bit code where the kernel has none.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/emulated_32bit.sh

packages=(
  cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev valgrind
  python3 python3-pytest python3-pefile
  clang libclang-rt-dev clang-format clang-tidy
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64 wine32:i386
  pulseaudio pulseaudio-utils
  locales strace
  openssl sbsigntool faketime
  qemu-user-static
)

dpkg --add-architecture i386
# osslsigncode 2.9, Debian 13's: Debian 12's 2.5 writes a detached signature
# in a form 2.9 does not read back, and a wrong PE checksum, so a signed
# release would not rebuild the same on both. Debian 12 has 2.9 in its
# backports, from the mirror its own packages come from.
. /etc/os-release
if [ "${VERSION_CODENAME:-}" = bookworm ]; then
  mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' 'Created-By: Packages' 'Release: bookworm' |
    head -n 1)
  [ -n "$mirror" ] || { echo "setup.sh: no apt source names bookworm, whose mirror has its backports" >&2; exit 1; }
  echo "deb $mirror bookworm-backports main" >/etc/apt/sources.list.d/bookworm-backports.list
  packages+=(osslsigncode/bookworm-backports)
else
  packages+=(osslsigncode)
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}"

# The locales the Wine tests start programs in: Wine takes its ANSI code page
# from the locale's name, and reads names from the audio server and writes to
# a terminal through the locale's character set, which must be installed.
sed -i -E 's/^# *((en_US|ja_JP|ru_RU)\.UTF-8 UTF-8)/\1/' /etc/locale.gen
locale-gen

# Wine's 32-bit loader is an i386 ELF program. Where the kernel cannot run it,
# binfmt_misc hands i386 programs to qemu-i386; where it can, emulation would
# only make every 32-bit run far slower, so nothing is registered. The
# interpreter is the statically linked one, opened once at registration (the F
# flag), as Debian's qemu-user-static registers the other architectures: it
# then runs in any root or container, which a dynamically linked one, whose
# libraries are looked up where the program runs, does not. The entry is also
# written to /etc/binfmt.d, where systemd registers it at every boot.
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
interpreter=/usr/bin/qemu-i386-static
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
if emulated_32bit && grep -qx "interpreter $interpreter" "$entry"; then
  echo "32-bit programs run through $interpreter, registered before"
elif ! emulated_32bit && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "32-bit programs run natively; binfmt_misc left as it is"
else
  # An i386 ELF executable or shared object (e_type 2 or 3, e_machine 3).
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  registration=":qemu-i386:M::${magic}:${mask}:${interpreter}:F"
  mkdir -p /etc/binfmt.d
  echo "$registration" >/etc/binfmt.d/qemu-i386.conf
  # One that names another interpreter (qemu-user's, dynamically linked) goes.
  [ ! -e "$entry" ] || echo -1 >"$entry"
  echo "$registration" >"$binfmt/register"
  /usr/lib/wine/wine --version >/dev/null
  echo "32-bit programs run through $interpreter"
fi
