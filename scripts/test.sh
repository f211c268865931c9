#!/usr/bin/env bash
# Builds and runs every test of the project, every build side by side: the
# host's (the tests and valgrind; the layout, clang-tidy, shellcheck and
# flake8 checks; the tools' tests; the sanitizers; fuzzing), the two Windows
# builds with their Wine tests, each in a Wine prefix of its own build
# folder, and the release. Each CTest run runs as many tests at once as the
# machine has cores (CTEST_PARALLEL_LEVEL, unless it is set). A tool that is
# missing skips its tests with a message, but fails the run when CI=true.
# Each build's output follows once all have ended; then how long each took,
# which ended last and its longest test, how 32-bit code ran, and how many
# checks pytest ran once more after Wine's exit crash (harness/report.py), as
# pytest's summaries count them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/qemu_i386.sh
. scripts/lib/qemu_i386.sh

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started=$SECONDS
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# workflow NAME PRESET [NICENESS]: configures, builds and tests the preset,
# its output in a log of its own, at the niceness given (0 unless given);
# says at once how it ended, and notes its time.
workflow() {
  local name=$1 preset=$2 niceness=${3:-0} begun=$SECONDS status=0
  nice -n "$niceness" cmake --workflow --preset "$preset" >"$logs/$preset.log" 2>&1 || status=$?
  printf '  %-38s %5d s\n' "$name" $((SECONDS - begun)) >"$logs/$preset.time"
  printf '%d %s %s\n' $SECONDS "$preset" "$name" >"$logs/$preset.end"
  if [ $status -eq 0 ]; then
    echo "passed: $name, $((SECONDS - begun)) s"
  else
    echo "FAILED: $name, $((SECONDS - begun)) s (its output follows below)"
  fi
  return $status
}

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 is not installed; scripts/setup.sh installs it" >&2
    return 1
  fi
  echo "SKIPPED: $2: $1 is not installed; run scripts/setup.sh to install it"
}

# start NAME PRESET [NICENESS]: runs the workflow in the background, in a process group
# of its own (job control), which an interrupted run ends: a background job
# of a script ignores the Ctrl-C that stops the script.
set -m
pids=()
presets=()
trap 'for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done; exit 130' INT TERM
start() {
  workflow "$@" &
  pids+=($!)
  presets+=("$2")
}

status=0
lint_tools=yes
for tool in clang-format run-clang-tidy shellcheck; do
  command -v $tool >/dev/null || { missing $tool "the lint checks" || status=1; lint_tools=; break; }
done
if [ -n "$lint_tools" ] && ! python3 -m flake8 --version >/dev/null 2>&1; then
  missing flake8 "the lint checks" || status=1
  lint_tools=
fi
# pyproject.toml's pytest options name the rerun plugin's: without it every
# pytest run fails, so nothing is run.
if ! python3 -c "import pytest_rerunfailures" 2>/dev/null; then
  echo "FAILED: pytest-rerunfailures is not installed, which every pytest check needs; scripts/setup.sh installs it" >&2
  exit 1
fi
# The host's tests and sanitizers, which only compute and have time to
# spare, run at niceness 10: the Windows builds, whose tests then wait on
# Wine more than they compute, get the cores first.
if command -v clang++ >/dev/null; then
  start "host: fuzzing" fuzz
else
  missing clang "the fuzz target" || status=1
fi
if [ -n "$lint_tools" ]; then
  start "host: layout, clang-tidy, scripts" lint
fi
start "host: tools' tests" tools
if command -v valgrind >/dev/null; then
  start "host: tests, valgrind" host 10
else
  missing valgrind "the host tests" || status=1
fi
start "host: sanitizers" host-sanitize 10
if cmake -P cmake/mingw-w64.cmake >/dev/null; then
  start "Windows x64: build, Wine tests" mingw-x86_64
  start "Windows x86: build, checks, Wine" mingw-i686
  start "release: zips, rebuilt, signed" release
else
  missing "MinGW-w64" "the Windows builds and their Wine tests" || status=1
fi

for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for preset in "${presets[@]}"; do
  echo
  echo "=== $preset"
  cat "$logs/$preset.log"
done

# How the 32-bit programs ran: natively, or through the qemu-i386 that
# binfmt_misc hands i386 programs to (scripts/lib/qemu_i386.sh).
entry=$binfmt/$qemu_i386_name
if [ -r "$entry" ] && [ "$(head -n 1 "$entry")" = enabled ]; then
  interpreter=$(sed -n 's/^interpreter //p' "$entry")
  how="32-bit code runs through $interpreter, as binfmt_misc registered it"
else
  how="32-bit code runs natively"
fi
echo
echo "Timing ($how; $CTEST_PARALLEL_LEVEL tests at once in each CTest run):"
for preset in "${presets[@]}"; do
  cat "$logs/$preset.time"
done
printf '  %-38s %5d s\n' "whole test command, builds side by side" $((SECONDS - started))
# The workflow that ended last, and its longest test as CTest timed it
# ("12/40 Test #7: name ....   Passed   3.21 sec").
read -r _ last_preset last_name < <(cat "$logs"/*.end | sort -n | tail -n 1)
longest=$(sed -n -E 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) [ .*]+[A-Za-z* ]+ +([0-9.]+) sec$/\2 \1/p' \
  "$logs/$last_preset.log" | sort -n | tail -n 1)
[ -n "$longest" ] && longest="${longest#* }, ${longest%% *} s" || longest=none
echo "Ended last: $last_name; its longest test: $longest"
# pytest's closing line counts them: "== 1 passed, 1 rerun in 2.31s ==".
reruns=$(cat "$logs"/*.log | sed -n -E 's/^([0-9]+: )?=+ .*\b([0-9]+) rerun.* =+$/\2/p' |
  awk '{ n += $1 } END { print n + 0 }')
echo "Checks pytest ran once more after Wine's exit crash: $reruns"
exit $status
