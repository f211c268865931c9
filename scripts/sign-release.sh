#!/usr/bin/env bash
# Signs the release's two programs (Authenticode, SHA-256) and writes each
# one's detached signature into release/signatures/<version>/, the version
# being the one CMake built the release with, to be committed with the
# release's tag: `cmake --workflow --preset release-signed` attaches
# them to the programs it builds, so that a rebuild from the tag gives the
# signed programs byte for byte. Run it after `cmake --workflow --preset release`.
#
#   bash scripts/sign-release.sh --cert CERT.pem --key KEY.pem --timestamp URL [options]
#   bash scripts/sign-release.sh --pkcs12 FILE --timestamp URL [options]
#
#   --cert FILE           the signer's certificate, then the intermediate
#                         authorities' that lead to a root, all in PEM
#   --timestamp URL       an RFC 3161 time-stamping server: Windows then takes
#                         the signature as made at that time, and still
#                         accepts it after the certificate has expired
#   --no-timestamp        none, for a throwaway certificate only: the
#                         signature stops verifying on Windows when the
#                         certificate expires
#   --password-file FILE  the key's password, if it has one; else it is taken
#                         from RELEASE_SIGNING_PASSWORD, if that is set
#   --release DIR         the release build folder, whose CMakeCache.txt gives
#                         the version (default: build/release)
#
# A password is never taken on the command line, where other users of the
# machine can read it. The programs are signed in a temporary folder outside
# the tree, and only the signatures are written into it: no key, password or
# signed program is left in the tree or in a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/sign-release.sh (--cert CERT.pem --key KEY.pem | --pkcs12 FILE)" \
    "(--timestamp URL | --no-timestamp) [--password-file FILE] [--release DIR]" >&2
  exit 2
}

cert='' key='' pkcs12='' password_file='' timestamp='' no_timestamp=false release=build/release
while [ $# -gt 0 ]; do
  if [ "$1" = --no-timestamp ]; then
    no_timestamp=true
    shift
    continue
  fi
  [ $# -ge 2 ] || usage
  case $1 in
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --pkcs12) pkcs12=$2 ;;
    --password-file) password_file=$2 ;;
    --timestamp) timestamp=$2 ;;
    --release) release=$2 ;;
    *) usage ;;
  esac
  shift 2
done
if [ -z "$timestamp" ] && [ "$no_timestamp" = false ]; then
  echo "A release signature needs --timestamp URL (RFC 3161): without one, Windows stops accepting it when" \
    "the certificate expires. Give --no-timestamp to sign without one anyway." >&2
  usage
fi
[ -z "$timestamp" ] || [ "$no_timestamp" = false ] || usage
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || usage
  credentials=(-pkcs12 "$pkcs12")
else
  if [ -z "$cert" ] || [ -z "$key" ]; then usage; fi
  credentials=(-certs "$cert" -key "$key")
fi
for file in "$cert" "$key" "$pkcs12" "$password_file"; do
  [ -z "$file" ] || [ -r "$file" ] || { echo "sign-release.sh: $file: no such file to sign with" >&2; exit 1; }
done
command -v osslsigncode >/dev/null || { echo "osslsigncode is missing: run scripts/setup.sh" >&2; exit 1; }

# The version is set in CMake alone; the release folder's cache holds the one
# its programs were built with.
cache=$release/CMakeCache.txt
if [ ! -f "$cache" ]; then
  echo "$cache is missing: build the release first (cmake --workflow --preset release)" >&2
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "$cache gives no version (CMAKE_PROJECT_VERSION): configure the release again" \
    "(cmake --workflow --preset release)" >&2
  exit 1
fi
signatures=release/signatures/$version
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# osslsigncode reads the password from a file; one from the environment is
# handed over through a pipe, so it never touches a disk. The pipe is named
# /dev/stdin, which every osslsigncode reads ("-" is a file to some).
password=()
if [ -n "$password_file" ]; then
  password=(-readpass "$password_file")
elif [ -n "${RELEASE_SIGNING_PASSWORD+set}" ]; then
  password=(-readpass /dev/stdin)
fi

for platform in win32 win64; do
  program=$release/release/$platform/list-capture-devices.exe
  if [ ! -f "$program" ]; then
    echo "$program is missing: build the release first (cmake --workflow --preset release)" >&2
    exit 1
  fi
  options=(-h sha256 -n list-capture-devices)
  if [ "$no_timestamp" = false ]; then
    options+=(-ts "$timestamp")
  fi
  printf '%s' "${RELEASE_SIGNING_PASSWORD:-}" |
    osslsigncode sign "${credentials[@]}" "${password[@]}" "${options[@]}" \
      -in "$program" -out "$work/$platform.exe" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; echo "signing $program failed" >&2; exit 1; }
  mkdir -p "$signatures"
  osslsigncode extract-signature -in "$work/$platform.exe" -out "$work/$platform.p7s" >/dev/null
  mv "$work/$platform.p7s" "$signatures/list-capture-devices-$platform.exe.p7s"
  echo "signed $program: $signatures/list-capture-devices-$platform.exe.p7s"
done
if [ "$no_timestamp" = true ]; then
  echo "warning: no timestamp: Windows stops accepting these signatures when the certificate expires" >&2
fi
echo "Commit $signatures with the release's tag; cmake --workflow --preset release-signed attaches them."
