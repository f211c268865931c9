"""The project's commands around the Windows program, each run as
`python3 -m commands.NAME` from the project root: CTest's set-up of a
prefix (serve_prefix) and its emulator for the Windows tests
(run_windows_test), the run command (list_devices), the stress count
(stress), and what setup asks of this machine (setup_facts). What they
share is here: none takes anything from another."""

import argparse
import os
import sys


def say(text):
    """What a command says, on standard error: its standard output is the program's."""
    print(text, file=sys.stderr, flush=True)


def existing_file(path):
    """An argparse type: a path that names a file, else a usage error."""
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("%s: no such file" % path)
    return path
