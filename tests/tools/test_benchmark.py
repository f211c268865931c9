"""bench/run_benchmarks.py measures each program at its own peak resident
memory, not at that of the benchmark's Python that starts it."""

import resource

from bench import run_benchmarks
from harness import wine

GROWN = 100 << 20


def test_a_small_program_is_measured_below_the_python_that_starts_it(monkeypatch, tmp_path):
    grown = b"\x01" * GROWN
    python_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    report = str(tmp_path / "peak")
    # The program run as the benchmark runs one, under the fixed layout and GNU time.
    monkeypatch.setattr(wine, "command", lambda program, arguments=(): ["/bin/true"])

    result = wine.run("true.exe", stdout=wine.PIPE, wrapper=run_benchmarks.measured(report))

    assert result.returncode == 0, result.stderr
    assert python_peak >= len(grown)
    assert run_benchmarks.peak_kib(report) * 1024 < python_peak / 10
