#!/usr/bin/env bash
# Builds and runs every test of the project; README.md ("Tests") says what
# each step covers. A tool that is missing skips its tests with a message,
# but fails the run when CI=true. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/kernel.sh

timings=()
summary() {
  local status=$?
  echo
  echo "Timing ($(if emulated_32bit; then echo "32-bit code runs under qemu-i386"; else echo "32-bit code runs natively"; fi)):"
  printf '  %s\n' "${timings[@]}"
  return $status
}
trap summary EXIT

# Runs one step and notes its time.
step() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-34s %5d s' "$name" $((SECONDS - started)))")
}

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 is not installed; scripts/setup.sh installs it" >&2
    exit 1
  fi
  echo "SKIPPED: $2: $1 is not installed; run scripts/setup.sh to install it"
}

valgrind_runs() {
  for program in build/host/list-capture-devices build/host/tests/unit_tests; do
    echo "valgrind: $program"
    valgrind --error-exitcode=1 --leak-check=full -q "$program"
  done
  echo "valgrind: no errors, no leaks"
}

fuzz() {
  cmake --workflow --preset fuzz
  mkdir -p build/fuzz/corpus
  build/fuzz/tests/fuzz/listing_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus tests/fuzz/seeds
}

step "host build and tests" cmake --workflow --preset host
step "sanitizer build and tests" cmake --workflow --preset host-sanitize

if command -v valgrind >/dev/null; then
  step "valgrind" valgrind_runs
else
  missing valgrind "the valgrind runs"
fi

if command -v clang++ >/dev/null; then
  step "fuzzing" fuzz
else
  missing "clang (clang, libclang-rt-14-dev)" "the fuzz target"
fi

if command -v x86_64-w64-mingw32-g++-win32 >/dev/null && command -v i686-w64-mingw32-g++-win32 >/dev/null; then
  # Each run starts with a new Wine prefix, which both Windows builds' tests share.
  rm -rf build/wine-tests
  step "Windows x64: build, Wine tests" cmake --workflow --preset mingw-x86_64
  step "Windows x86: build, checks, Wine" cmake --workflow --preset mingw-i686
  step "release: zips, runs, rebuilt same" cmake --workflow --preset release
else
  missing "MinGW-w64 (g++-mingw-w64-i686, g++-mingw-w64-x86-64)" "the Windows builds and their Wine tests"
fi
