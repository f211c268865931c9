"""bench/run_benchmarks.py measures each program at its own peak resident
memory, not at that of the benchmark's Python that starts it."""

import resource
import subprocess

from bench import run_benchmarks

GROWN = 100 << 20


def test_a_small_program_is_measured_below_the_python_that_starts_it(tmp_path):
    grown = b"\x01" * GROWN
    python_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    report = str(tmp_path / "peak")

    process = run_benchmarks.start_measured(["/bin/true"], report, stdin=subprocess.DEVNULL)

    assert process.wait() == 0
    assert python_peak >= len(grown)
    assert run_benchmarks.peak_kib(report) * 1024 < python_peak / 10
