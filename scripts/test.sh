#!/usr/bin/env bash
# Builds the host program and both Windows programs and runs every test: the
# unit and process tests, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the release checks of the 32-bit program and the
# Wine scenarios. A tool that is missing skips its tests with a message, but
# fails the run when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 is not installed; scripts/setup.sh installs it" >&2
    exit 1
  fi
  echo "SKIPPED: $2: $1 is not installed; run scripts/setup.sh to install it"
}

cmake --workflow --preset host
cmake --workflow --preset host-sanitize

if command -v x86_64-w64-mingw32-g++-win32 >/dev/null && command -v i686-w64-mingw32-g++-win32 >/dev/null; then
  cmake --workflow --preset mingw-x86_64
  cmake --workflow --preset mingw-i686
else
  missing "MinGW-w64 (g++-mingw-w64-i686, g++-mingw-w64-x86-64)" "the Windows builds and their Wine scenarios"
fi
