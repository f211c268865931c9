#!/usr/bin/env python3
"""Builds and runs every benchmark and prints one Markdown table.

1. The category listing on the host, over the scripted device enumerator with
   10, 1,000 and 100,000 devices: time per device and heap held while listing.
2. The 64-bit Windows program under Wine with 0, 100 and 2,000 registered
   devices against bench/floor/list_floor.c, a plain-C program making the same
   platform calls: whole-process wall time and peak memory, runs alternating
   program, floor, program, floor ..., the median of the per-pair ratios.
3. The size of the stripped 32-bit release program.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "e2e"))
from run_wine_scenarios import WINE64, fresh_prefix, register  # noqa: E402


def build(preset):
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def host_rows():
    build("host")
    result = subprocess.run([os.path.join(ROOT, "build/host/bench/listing_benchmark"), "--benchmark_format=json"],
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rows = []
    for run in json.loads(result.stdout)["benchmarks"]:
        devices = int(run["name"].split("/")[1])
        rows.append("| host listing | %s devices | %.0f ns per device | %d B held at peak (%.3f B per device), %d B left |"
                    % (format(devices, ","), run["per_device"] * 1e9, run["peak_heap_B"],
                       run["peak_heap_B_per_device"], run["heap_left_B"]))
    return rows


def timed_run(env, program):
    """Wall time, peak resident memory (KiB) and output of one run under Wine.

    The 64-bit loader runs the program in the very process it starts, so that
    process's peak is the program's; the `wine` wrapper would hand it on.
    """
    started = time.perf_counter()
    process = subprocess.Popen([WINE64, program], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    if status != 0:
        raise RuntimeError("%s exited with %d" % (program, status))
    return elapsed, usage.ru_maxrss, output


def wine_rows(pairs):
    build("mingw-x86_64")
    program = os.path.join(ROOT, "build/mingw-x86_64/list-capture-devices.exe")
    floor = os.path.join(ROOT, "build/mingw-x86_64/bench/list-floor.exe")
    prefix = os.path.join(ROOT, "build/bench/wineprefix")
    rows = []
    with fresh_prefix(prefix) as env:
        env["LC_ALL"] = "en_US.UTF-8"
        for count in (0, 100, 2000):
            devices = [{"FriendlyName": "USB Video Device %04d" % i} for i in range(count)]
            scenario = {"name": "bench", "video": devices[: count // 2], "audio": devices[count // 2:]}
            if register(env, os.path.join(prefix, "bench.reg"), scenario).returncode != 0:
                raise RuntimeError("regedit failed")
            timed_run(env, program)
            timed_run(env, floor)
            ratios, program_memory, floor_memory, program_times, floor_times = [], [], [], [], []
            for _ in range(pairs):
                a_time, a_memory, a_output = timed_run(env, program)
                b_time, b_memory, b_output = timed_run(env, floor)
                if a_output != b_output:
                    raise RuntimeError("the program and the floor differ with %d devices" % count)
                ratios.append(a_time / b_time)
                program_times.append(a_time)
                floor_times.append(b_time)
                program_memory.append(a_memory)
                floor_memory.append(b_memory)
            memory_gap = statistics.median(program_memory) - statistics.median(floor_memory)
            rows.append("| Windows x64 under Wine | %s devices | %.1f ms vs floor %.1f ms: %.3fx | "
                        "peak %.1f MiB vs floor %.1f MiB: %+.2f MiB |"
                        % (format(count, ","), statistics.median(program_times) * 1000,
                           statistics.median(floor_times) * 1000, statistics.median(ratios),
                           statistics.median(program_memory) / 1024, statistics.median(floor_memory) / 1024,
                           memory_gap / 1024))
    return rows


def size_row():
    build("mingw-i686")
    size = os.path.getsize(os.path.join(ROOT, "build/mingw-i686/list-capture-devices.exe"))
    return "| 32-bit release | stripped | %s bytes | |" % format(size, ",")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=15, help="program/floor run pairs per size under Wine")
    options = parser.parse_args()
    rows = host_rows() + wine_rows(options.pairs) + [size_row()]
    print("| what | size | time | memory |")
    print("|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
