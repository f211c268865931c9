#!/usr/bin/env python3
"""Checks the release as a user gets it: the zips, their checksums and the programs in them.

`sha256sum -c SHA256SUMS` must pass; each zip must hold exactly the program,
README.md and LICENSE. Each zip is unpacked into an empty folder and the
program runs from there under Wine, on a registry scenario and on devices
from a real PulseAudio server. The zipped 32-bit program also passes the
release checks of check_release_exe.py.

Run from the project root: python3 -m e2e.release_test --release build/release --version V.
Exit status: 0 passed, 1 failed, 77 Wine is missing (a failure when CI=true).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

from e2e import check_release_exe, real_audio_test, wine_support
from e2e.scenarios import SCENARIOS

CONTENTS = ["list-capture-devices.exe", "README.md", "LICENSE"]
SCENARIO = next(s for s in SCENARIOS if s["name"] == "cp1252_upper_half")


def run_unpacked(program, prefix, workdir):
    problems = []
    env = wine_support.environment(prefix, wine_support.no_audio_server(prefix), SCENARIO["locale"])
    with wine_support.wine_server(env):
        wine_support.register(env, os.path.join(workdir, "scenario.reg"), SCENARIO["video"], SCENARIO["audio"])
        result = wine_support.run(env, program)
        if (result.stdout, result.returncode) != (SCENARIO["output"], 0):
            problems.append("%s: registry scenario gave %r, exit status %d" % (program, result.stdout, result.returncode))
    with wine_support.audio_server(os.path.join(workdir, "audio-server"), real_audio_test.MICROPHONES,
                                   real_audio_test.SPEAKERS) as address:
        env = wine_support.environment(prefix, address)
        with wine_support.wine_server(env):
            wine_support.register(env, os.path.join(workdir, "none.reg"))
            problems += ["%s: %s" % (program, problem)
                         for problem in real_audio_test.problems_of(wine_support.run(env, program))]
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True, help="the folder with the zips and SHA256SUMS")
    parser.add_argument("--version", required=True)
    parser.add_argument("--prefix", default="build/wine-tests/prefix", help="the Wine prefix to run in")
    options = parser.parse_args()

    problems = []
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=options.release, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    print(sums.stdout.strip())
    if sums.returncode != 0:
        problems.append("sha256sum -c SHA256SUMS failed")

    reason = wine_support.missing_wine()
    prefix = os.path.abspath(options.prefix)
    if not reason:
        wine_support.create_prefix(prefix)
    for platform in ("win32", "win64"):
        zip_path = os.path.join(options.release, "list-capture-devices-%s-%s.zip" % (options.version, platform))
        with zipfile.ZipFile(zip_path) as archive, tempfile.TemporaryDirectory(dir=options.release) as folder:
            names = archive.namelist()
            if sorted(names) != sorted(CONTENTS):
                problems.append("%s holds %s, not %s" % (zip_path, names, CONTENTS))
                continue
            archive.extractall(folder)
            program = os.path.join(folder, CONTENTS[0])
            if platform == "win32":
                problems += check_release_exe.problems_of(program, options.version)
            if reason:
                continue
            began = time.monotonic()
            problems += run_unpacked(program, prefix, folder)
            print("%s unpacked and run under Wine (%.1f s)" % (os.path.basename(zip_path), time.monotonic() - began))

    for problem in problems:
        print("FAIL: " + problem)
    if reason and not problems:
        return wine_support.skip_or_fail(reason)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
