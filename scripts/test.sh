#!/usr/bin/env bash
# Builds and runs every test of the project, in lanes side by side: the
# host's builds (the tests, the layout, clang-tidy, shellcheck and pyflakes
# checks, valgrind, the sanitizers, fuzzing), and the Windows builds with
# their Wine tests and the release, whose tests run beside the 32-bit
# program's in a prefix of their own. A tool that is missing skips its tests
# with a message, but fails the run when CI=true. The host lane's output
# follows the Windows lane's; then how long each step took, and how many runs
# were tried once more.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/qemu_i386.sh
. scripts/qemu_i386.sh

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started=$SECONDS
# Every run of the program or of the unit tests that the Wine checks make
# adds a line here, and one tried once more after Wine's process died of a
# signal says so (harness/signal_deaths.py): the summary counts them.
export LIST_CAPTURE_DEVICES_RUN_TALLY=$logs/wine-runs
: >"$LIST_CAPTURE_DEVICES_RUN_TALLY"

# step LANE NAME COMMAND...: one step of a lane, its time noted, failed or not.
step() {
  local lane=$1 name=$2 begun=$SECONDS status=0
  shift 2
  "$@" || status=$?
  printf '  %-38s %5d s\n' "$name" $((SECONDS - begun)) >>"$logs/$lane.times"
  return $status
}

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 is not installed; scripts/setup.sh installs it" >&2
    return 1
  fi
  echo "SKIPPED: $2: $1 is not installed; run scripts/setup.sh to install it"
}

host_lane() {
  local tool
  for tool in valgrind clang-format run-clang-tidy shellcheck; do
    command -v $tool >/dev/null || { missing $tool "the host tests"; return; }
  done
  python3 -m pyflakes --version >/dev/null 2>&1 || { missing pyflakes "the host tests"; return; }
  step host "host: tests, lint, valgrind" cmake --workflow --preset host
  step host "host: sanitizers" cmake --workflow --preset host-sanitize
  if command -v clang++ >/dev/null; then
    step host "host: fuzzing" cmake --workflow --preset fuzz
  else
    missing clang "the fuzz target"
  fi
}

windows_lane() {
  if ! cmake -P cmake/mingw-w64.cmake >/dev/null; then
    missing "MinGW-w64" "the Windows builds and their Wine tests"
    return
  fi
  # The first prefix is made while the 64-bit program builds (its tests wait
  # for it); then the 32-bit program's tests and the release's run side by
  # side, the release's in a copy.
  harness 'prefixes.create(machine.PREFIX)' &
  local making=$!
  step windows "Windows x64: build, Wine tests" cmake --workflow --preset mingw-x86_64
  wait $making
  harness 'prefixes.copy(machine.PREFIX, machine.RELEASE_PREFIX)'
  step windows "release: zips, rebuilt, signed" cmake --workflow --preset release >"$logs/release.log" 2>&1 &
  local release=$! failed=0
  step windows "Windows x86: build, checks, Wine" cmake --workflow --preset mingw-i686 || failed=1
  wait $release || failed=1
  cat "$logs/release.log"
  return $failed
}

# harness CODE: runs the Python code with the harness's machine and prefixes
# modules, which name and make the Wine prefixes the tests use; a folder the
# harness refuses is named in one line.
harness() {
  PYTHONPATH=$PWD python3 -c "import sys
from harness import folders, machine, prefixes
try:
    $1
except folders.Refused as refused:
    sys.exit('test.sh: %s' % refused)"
}

# Each run starts with new prefixes, with no server of an earlier run up:
# done here, before either lane starts, so that nothing runs in a prefix
# while it goes. A prefix the harness did not make is refused, untouched.
harness 'prefixes.remove(machine.PREFIX); prefixes.remove(machine.RELEASE_PREFIX)'

# Each lane stops at its first failing step; the other goes on to its end.
host_lane >"$logs/host.log" 2>&1 &
host=$!
windows_lane &
windows=$!
status=0
wait $windows || status=$?
wait $host || status=$?
cat "$logs/host.log"

# How the 32-bit programs ran: natively, or through the qemu-i386 that
# binfmt_misc hands i386 programs to (scripts/qemu_i386.sh).
entry=$binfmt/$qemu_i386_name
if [ -r "$entry" ] && [ "$(head -n 1 "$entry")" = enabled ]; then
  interpreter=$(sed -n 's/^interpreter //p' "$entry")
  how="32-bit code runs through $interpreter, as binfmt_misc registered it"
else
  how="32-bit code runs natively"
fi
echo
echo "Timing ($how):"
cat "$logs/windows.times" "$logs/host.times" 2>/dev/null || true
printf '  %-38s %5d s\n' "whole test command, lanes side by side" $((SECONDS - started))
runs=$(wc -l <"$LIST_CAPTURE_DEVICES_RUN_TALLY")
again=$(grep -c '^again ' "$LIST_CAPTURE_DEVICES_RUN_TALLY" || true)
signals=$(sed -n 's/^again //p' "$LIST_CAPTURE_DEVICES_RUN_TALLY" | sort -u | paste -sd, -)
echo "Runs of the Windows programs tried once more after Wine's process died of ${signals:-a signal}: $again of $runs"
exit $status
