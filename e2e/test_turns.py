"""Two runs of the registry scenarios at once in one prefix, as two CTest
runs of one build, or two pytest runs, would make them: each registers its
devices and lists them in the prefix's turn (harness.prefixes.turn), so that
neither lists the other's devices, or misses a device that a listing beside
it was rewriting."""

import subprocess
import sys

from harness import machine

# Two sets of scenarios, on a pipe: at any moment the two runs register
# other devices. Run the same scenarios in the same order, they would mostly
# register the same devices at the same moment.
SELECTIONS = ["pipe and (no_devices or only_video or only_audio or both_in_enumeration_order "
              "or description_over_friendly_name or friendly_name_alone)",
              "pipe and (neither_property_skipped or number_as_description or empty_name or arguments_ignored "
              "or cp1252_upper_half or outside_cp1252)"]


def test_two_runs_of_the_scenarios_at_once_both_pass(program, prefix, tmp_path):
    runs = [subprocess.Popen([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "e2e/test_scenarios.py",
                              "-k", selection, "--program=" + program, "--prefix=" + prefix,
                              "--basetemp=" + str(tmp_path / ("run%d" % number))],
                             cwd=machine.ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
            for number, selection in enumerate(SELECTIONS, 1)]
    try:
        outputs = [run.communicate(timeout=600)[0].decode(errors="replace") for run in runs]
    finally:
        for run in runs:
            run.kill()
            run.wait()

    for number, (run, output) in enumerate(zip(runs, outputs), 1):
        assert run.returncode == 0, "run %d of two at once:\n%s" % (number, output)
