"""The commands run without pytest: nothing they import imports it, so that
the run command and setup's questions work where only the program's own
needs are installed."""

import subprocess
import sys

from harness import machine

COMMANDS = ["commands.list_devices", "commands.run_windows_test", "commands.serve_prefix", "commands.setup_facts",
            "commands.stress", "bench.run_benchmarks"]


def test_no_command_imports_pytest():
    result = subprocess.run([sys.executable, "-c", "import importlib, sys\nfor name in sys.argv[1:]:\n"
                             "    importlib.import_module(name)\nprint(sorted(m for m in sys.modules if "
                             "m.split('.')[0] in ('pytest', '_pytest')))"] + COMMANDS,
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    assert (result.returncode, result.stdout) == (0, "[]\n"), result.stderr
