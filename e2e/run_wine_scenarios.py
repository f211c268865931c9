#!/usr/bin/env python3
"""Runs the Windows program under Wine against devices registered in the registry.

Each scenario registers its devices the way a capture filter registers itself (keys
under the category's Instance key), runs the program and compares every byte it
writes to standard output, and its exit status, with the scenario's: with standard
output on a pipe, and again on a pseudo-terminal, which Wine makes a console.

Run from the project root: python3 -m e2e.run_wine_scenarios --program EXE --prefix DIR.
A 32-bit program runs every scenario where the kernel runs 32-bit code, and only the
marked ones, on a pipe only, where each run takes about a minute under qemu-i386.

Exit status: 0 all passed, 1 a scenario failed, 77 Wine is missing (skipped; a
failure instead when CI=true).
"""

import os
import sys
import tempfile
import time

from e2e import wine_support
from e2e.scenarios import SCENARIOS


def on_console(output):
    """What a terminal shows of these bytes when Wine makes it the program's console.

    Wine's run time gives the console the wide characters that the program
    widened from each byte, so each byte shows as the character of the same
    value, in the terminal's UTF-8. The console host frames each write that
    draws text with the sequences that hide and show the cursor: one write per
    line gives one frame per line. A line end alone needs no frame.
    """
    return b"".join(b"\x1b[?25l" + line.decode("latin-1").encode("utf-8") + b"\r\n\x1b[?25h" if line else b"\r\n"
                    for line in output.split(b"\r\n")[:-1])


def compare(where, output, status, errors, scenario, expected):
    problems = []
    if output != expected:
        problems.append("%s: output %r, expected %r" % (where, output, expected))
    if status != scenario["status"]:
        problems.append("%s: exit status %d, expected %d" % (where, status, scenario["status"]))
    if problems and errors:
        problems.append("%s: standard error: %s" % (where, errors.decode(errors="replace").strip()))
    return problems


def run_scenario(program, env, workdir, scenario, on_terminal):
    wine_support.register(env, os.path.join(workdir, scenario["name"] + ".reg"),
                          scenario["video"], scenario["audio"])
    # The code page follows the locale the process starts in.
    run_env = dict(env, LC_ALL=scenario["locale"])
    if scenario["stdout"] != "pipe":
        with open(scenario["stdout"], "wb") as target:
            result = wine_support.run(run_env, program, scenario["arguments"], stdout=target)
        return compare(scenario["stdout"], None, result.returncode, result.stderr, scenario, None)

    result = wine_support.run(run_env, program, scenario["arguments"])
    problems = compare("pipe", result.stdout, result.returncode, result.stderr, scenario, scenario["output"])
    if not on_terminal:
        return problems
    output, status, errors = wine_support.run_on_terminal(run_env, program, scenario["arguments"])
    return problems + compare("terminal", output, status, errors, scenario, on_console(scenario["output"]))


def main():
    options = wine_support.test_arguments(__doc__).parse_args()

    reason = wine_support.missing_wine()
    if reason:
        return wine_support.skip_or_fail(reason)

    scenarios, on_terminal = SCENARIOS, True
    if not wine_support.is_64bit(options.program) and wine_support.emulated_32bit():
        scenarios, on_terminal = [s for s in SCENARIOS if s["also_32bit"]], False
        print("32-bit programs run under qemu-i386 here: only the %d marked scenarios, on a pipe"
              % len(scenarios))

    prefix = os.path.abspath(options.prefix)
    env = wine_support.environment(prefix, wine_support.no_audio_server(prefix))
    failed = 0
    with wine_support.wine_server(env), tempfile.TemporaryDirectory(dir=os.path.dirname(prefix)) as workdir:
        for scenario in scenarios:
            began = time.monotonic()
            problems = run_scenario(options.program, env, workdir, scenario, on_terminal)
            print("%-32s %s (%.1f s)" % (scenario["name"], "FAIL" if problems else "ok", time.monotonic() - began))
            for problem in problems:
                print("    " + problem)
            failed += bool(problems)
    print("%d passed, %d failed" % (len(scenarios) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
