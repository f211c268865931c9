"""CTest's set-up of a prefix its Wine tests run in:

    python3 -m commands.serve_prefix PREFIX [--from SOURCE]

makes the prefix where it is not whole, booted, or as a copy of the whole
prefix SOURCE; where no run holds it in use, ends what a run cut short left
up in it; starts its server where none is up; and holds the prefix in use
until its own parent (CTest) ends (harness.prefixes.serve).
"""

import argparse
import os
import sys

from harness import prefixes


def main():
    parser = argparse.ArgumentParser(prog="python3 -m commands.serve_prefix", description=__doc__.split("\n\n")[0])
    parser.add_argument("prefix")
    parser.add_argument("--from", dest="source", help="a whole prefix of the harness's to copy")
    options = parser.parse_args()
    try:
        prefixes.serve(options.prefix, os.getppid(), options.source)
    except prefixes.Refused as refused:
        sys.exit("python3 -m commands.serve_prefix: %s" % refused)
    return 0


if __name__ == "__main__":
    sys.exit(main())
