#!/usr/bin/env python3
"""Builds and runs every benchmark and prints one Markdown table.

1. The category listing on the host, over the scripted device enumerator with
   10, 1,000 and 100,000 devices: time per device and heap held while listing.
2. The 64-bit Windows program under Wine with 0, 100 and 2,000 registered
   devices against bench/floor/list_floor.c, a plain-C program making the same
   platform calls and writing each line with one WriteConsoleW on a console
   and one WriteFile elsewhere, with standard output on a pipe, on /dev/null
   (a character device that is no console) and on a pseudo-terminal, which
   Wine makes the console: whole-process wall time and the process's own
   peak resident memory (started through GNU time, see measured). Runs
   alternate program, floor, program, floor ...; each figure is a median over
   the pairs.
3. The size of the stripped 32-bit release program.

Run from the project root: python3 -m bench.run_benchmarks [--pairs N].
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from harness import environments, prefixes, registry, report, wine
from harness.build import build


def host_rows():
    built = build("host")
    result = subprocess.run([os.path.join(built, "bench", "listing_benchmark"), "--benchmark_format=json"],
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rows = []
    for run in json.loads(result.stdout)["benchmarks"]:
        devices = int(run["name"].split("/")[1])
        rows.append("| host listing, %s devices | %.0f ns per device | | | %d B held at peak, %d B left after |"
                    % (format(devices, ","), run["per_device"] * 1e9, run["peak_heap_B"], run["heap_left_B"]))
    return rows


OUTPUTS = {wine.PIPE: "a pipe", os.devnull: "/dev/null", wine.CONSOLE: "a console (pseudo-terminal)"}

# GNU time, which scripts/setup.sh installs (package time).
TIME = "/usr/bin/time"


def measured(report):
    """The wrapper that has GNU time write the peak resident memory (KiB) of
    the program's own process into the file `report` as it ends.

    The kernel's peak for a process covers its whole life, the moments
    between fork and exec included, when it is still a copy of the process
    that started it: a program started by this Python would be given this
    Python's size. Started by time, a program of about a megabyte, its peak is
    the larger of time's size and its own: its own, for any program measured
    here. setarch becomes the 64-bit loader, which runs the program in that
    very process.
    """
    return [TIME, "--format=%M", "--output=" + report]


def peak_kib(report):
    """The peak GNU time wrote; its last line (a line before it says when the
    command exited with another status than 0)."""
    with open(report) as text:
        return int(text.read().split()[-1])


def timed_run(env, program, stdout):
    """Wall time, peak resident memory (KiB) and output (None on /dev/null) of one run."""
    with tempfile.TemporaryDirectory() as directory:
        peak = os.path.join(directory, "peak")
        result = wine.run(program, env=env, stdout=stdout, wrapper=measured(peak))
        if result.returncode != 0:
            raise RuntimeError(report.describe(program, result))
        return result.seconds, peak_kib(peak), result.stdout


def wine_row(env, program, floor, count, stdout, pairs):
    timed_run(env, program, stdout)
    timed_run(env, floor, stdout)
    times, floor_times, ratios, memory, floor_memory = [], [], [], [], []
    for _ in range(pairs):
        a_time, a_memory, a_output = timed_run(env, program, stdout)
        b_time, b_memory, b_output = timed_run(env, floor, stdout)
        if a_output != b_output:
            raise RuntimeError("the program and the floor differ with %d devices on %s" % (count, OUTPUTS[stdout]))
        times.append(a_time)
        floor_times.append(b_time)
        ratios.append(a_time / b_time)
        memory.append(a_memory)
        floor_memory.append(b_memory)
    gaps = [a - b for a, b in zip(memory, floor_memory)]
    return ("| Windows x64 under Wine, %s devices, standard output on %s | %.1f ms | %.1f ms | %.3fx "
            "| %.1f MiB, floor %.1f MiB, pair difference %+.2f MiB |"
            % (format(count, ","), OUTPUTS[stdout],
               statistics.median(times) * 1000, statistics.median(floor_times) * 1000, statistics.median(ratios),
               statistics.median(memory) / 1024, statistics.median(floor_memory) / 1024,
               statistics.median(gaps) / 1024))


def wine_rows(pairs):
    built = build("mingw-x86_64")
    program = os.path.join(built, "list-capture-devices.exe")
    floor = os.path.join(built, "bench", "list-floor.exe")
    rows = []
    # A prefix of the benchmark's own, its server ended after.
    with tempfile.TemporaryDirectory(prefix="list-capture-devices-bench-") as work:
        prefix = os.path.join(work, "prefix")
        prefixes.create(prefix)
        env = environments.registered_only(prefix)
        prefixes.start_server(env)
        try:
            with prefixes.turn(prefix) as turn:
                rows += wine_cases(turn, env, work, program, floor, pairs)
        finally:
            prefixes.end_server(prefix)
    return rows


def wine_cases(turn, env, work, program, floor, pairs):
    rows = []
    for count in (0, 100, 2000):
        devices = [{"FriendlyName": "USB Video Device %04d" % i} for i in range(count)]
        registry.register(turn, env, os.path.join(work, "bench.reg"), devices[: count // 2], devices[count // 2:])
        for stdout in OUTPUTS:
            rows.append(wine_row(env, program, floor, count, stdout, pairs))
    return rows


def size_row():
    size = os.path.getsize(os.path.join(build("mingw-i686"), "list-capture-devices.exe"))
    return "| 32-bit release, stripped | | | | %s bytes on disk |" % format(size, ",")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=15, help="program/floor run pairs per case under Wine")
    options = parser.parse_args()
    rows = host_rows() + wine_rows(options.pairs) + [size_row()]
    table = "\n".join(["| what | program (median) | floor (median) | program/floor time (median of pairs) | memory |",
                       "|---|---|---|---|---|"] + rows)
    print(table)


if __name__ == "__main__":
    sys.exit(main())
