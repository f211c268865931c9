#!/usr/bin/env python3
"""Runs the Windows program under Wine against devices registered in the registry.

Each scenario registers its devices the way a capture filter registers itself (keys
under the category's Instance key), runs the program and compares every byte it
writes to standard output, and its exit status, with the scenario's.

Exit status: 0 all passed, 1 a scenario failed, 77 Wine is missing (skipped; a
failure instead when CI=true).
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from scenarios import SCENARIOS

VIDEO = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"
AUDIO = "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"
# The 64-bit view and the one that 32-bit programs read.
CLASS_ROOTS = [r"HKEY_LOCAL_MACHINE\Software\Classes\CLSID",
               r"HKEY_LOCAL_MACHINE\Software\Classes\Wow6432Node\CLSID"]
SOME_FILTER = "{B5E4A8C6-0A7D-4E5B-9C1F-2D3E4F5A6B7C}"
SKIP = 77
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"


def utf16_hex(text):
    data = (text + "\0").encode("utf-16-le")
    return "hex(1):" + ",".join("%02x" % byte for byte in data)


def registration(scenario):
    """A .reg file that replaces every registered capture device with the scenario's."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root in CLASS_ROOTS:
        for category in (VIDEO, AUDIO):
            lines += ["[-%s\\%s\\Instance]" % (root, category), ""]
        for category, devices in ((VIDEO, scenario["video"]), (AUDIO, scenario["audio"])):
            for index, values in enumerate(devices):
                lines.append("[%s\\%s\\Instance\\device%04d]" % (root, category, index))
                lines.append('"CLSID"="%s"' % SOME_FILTER)
                for name, value in values.items():
                    if isinstance(value, int):
                        lines.append('"%s"=dword:%08x' % (name, value))
                    else:
                        lines.append('"%s"=%s' % (name, utf16_hex(value)))
                lines.append("")
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(prefix):
    env = {key: value for key, value in os.environ.items() if not key.startswith(("LC_", "LANG"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="winealsa.drv=d", LC_ALL="C.UTF-8")
    return env


def wine(env, *arguments, **options):
    return subprocess.run(["wine"] + list(arguments), env=env, stdin=subprocess.DEVNULL, **options)


def register(env, reg_file, scenario):
    """Replaces every registered capture device with the scenario's, in one import."""
    with open(reg_file, "wb") as out:
        out.write(registration(scenario).encode("utf-16-le"))
    # The 64-bit regedit: it honours the file's key deletions, and Wow6432Node
    # names the 32-bit view there.
    return subprocess.run([WINE64, "regedit", "/S", windows_path(reg_file)], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


@contextlib.contextmanager
def fresh_prefix(prefix):
    """Creates the Wine prefix anew and yields the environment that uses it."""
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    env = wine_environment(prefix)
    # A server of our own, started first, keeps every later wine process from
    # spawning one that would hold the caller's pipes open after it exits.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    try:
        wine(env, "wineboot", "-i", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=env)


def run_scenario(program, env, workdir, scenario):
    imported = register(env, os.path.join(workdir, scenario["name"] + ".reg"), scenario)
    if imported.returncode != 0:
        return ["regedit failed: %s" % imported.stderr.decode(errors="replace")]

    # The code page follows the locale the process starts in.
    run_env = dict(env, LC_ALL=scenario["locale"])
    command = [program] + scenario["arguments"]
    if scenario["stdout"] == "pipe":
        result = wine(run_env, *command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output = result.stdout
    else:
        with open(scenario["stdout"], "wb") as target:
            result = wine(run_env, *command, stdout=target, stderr=subprocess.PIPE)
        output = None

    problems = []
    if output != scenario["output"]:
        problems.append("output %r, expected %r" % (output, scenario["output"]))
    if result.returncode != scenario["status"]:
        problems.append("exit status %d, expected %d" % (result.returncode, scenario["status"]))
    if problems and result.stderr:
        problems.append("standard error: %s" % result.stderr.decode(errors="replace").strip())
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built list-capture-devices.exe")
    parser.add_argument("--prefix", required=True, help="a throwaway Wine prefix, created anew")
    parser.add_argument("--marked-32bit", action="store_true",
                        help="run only the scenarios marked for the 32-bit program")
    options = parser.parse_args()

    if shutil.which("wine") is None or not os.path.exists(WINE64):
        print("wine is not installed: run scripts/setup.sh (Debian packages wine, wine64, wine32:i386)")
        return 1 if os.environ.get("CI") == "true" else SKIP

    prefix = os.path.abspath(options.prefix)
    started = time.monotonic()
    with fresh_prefix(prefix) as env:
        print("prefix ready in %.1f s" % (time.monotonic() - started))
        scenarios = [s for s in SCENARIOS if s["also_32bit"] or not options.marked_32bit]
        failed = 0
        with tempfile.TemporaryDirectory(dir=os.path.dirname(prefix)) as workdir:
            for scenario in scenarios:
                began = time.monotonic()
                problems = run_scenario(options.program, env, workdir, scenario)
                verdict = "FAIL" if problems else "ok"
                print("%-32s %s (%.1f s)" % (scenario["name"], verdict, time.monotonic() - began))
                for problem in problems:
                    print("    " + problem)
                failed += bool(problems)
    print("%d passed, %d failed" % (len(scenarios) - failed, failed))
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
