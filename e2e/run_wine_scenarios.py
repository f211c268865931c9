#!/usr/bin/env python3
"""Runs the Windows program under Wine against devices registered in the registry.

Each scenario registers its devices the way a capture filter registers itself (keys
under the category's Instance key), runs the program and compares every byte it
writes to standard output, and its exit status, with the scenario's.

Run from the project root: python3 -m e2e.run_wine_scenarios --program EXE --prefix DIR.
A 32-bit program runs every scenario where the kernel runs 32-bit code, and only the
marked ones where each run takes about a minute under qemu-i386.

Exit status: 0 all passed, 1 a scenario failed, 77 Wine is missing (skipped; a
failure instead when CI=true).
"""

import argparse
import os
import sys
import tempfile
import time

from e2e import wine_support
from e2e.scenarios import SCENARIOS


def run_scenario(program, env, workdir, scenario):
    wine_support.register(env, os.path.join(workdir, scenario["name"] + ".reg"),
                          scenario["video"], scenario["audio"])
    # The code page follows the locale the process starts in.
    run_env = dict(env, LC_ALL=scenario["locale"])
    if scenario["stdout"] == "pipe":
        result = wine_support.run(run_env, program, scenario["arguments"])
    else:
        with open(scenario["stdout"], "wb") as target:
            result = wine_support.run(run_env, program, scenario["arguments"], stdout=target)

    problems = []
    if result.stdout != scenario["output"]:
        problems.append("output %r, expected %r" % (result.stdout, scenario["output"]))
    if result.returncode != scenario["status"]:
        problems.append("exit status %d, expected %d" % (result.returncode, scenario["status"]))
    if problems and result.stderr:
        problems.append("standard error: %s" % result.stderr.decode(errors="replace").strip())
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built list-capture-devices.exe")
    parser.add_argument("--prefix", required=True, help="a Wine prefix made by e2e.wine_support")
    options = parser.parse_args()

    reason = wine_support.missing_wine()
    if reason:
        return wine_support.skip_or_fail(reason)

    scenarios = SCENARIOS
    if not wine_support.is_64bit(options.program) and wine_support.emulated_32bit():
        scenarios = [s for s in SCENARIOS if s["also_32bit"]]
        print("32-bit programs run under qemu-i386 here: only the %d marked scenarios" % len(scenarios))

    prefix = os.path.abspath(options.prefix)
    env = wine_support.environment(prefix, wine_support.no_audio_server(prefix))
    failed = 0
    with wine_support.wine_server(env), tempfile.TemporaryDirectory(dir=os.path.dirname(prefix)) as workdir:
        for scenario in scenarios:
            began = time.monotonic()
            problems = run_scenario(options.program, env, workdir, scenario)
            print("%-32s %s (%.1f s)" % (scenario["name"], "FAIL" if problems else "ok", time.monotonic() - began))
            for problem in problems:
                print("    " + problem)
            failed += bool(problems)
    print("%d passed, %d failed" % (len(scenarios) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
