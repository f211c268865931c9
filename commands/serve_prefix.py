"""CTest's set-up of a build's Wine tests:

    python3 -m commands.serve_prefix PREFIX

makes the prefix where it is not whole; where no run holds it in use, ends
what a run cut short left up in it; starts its server where none is up; and
holds the prefix in use until its own parent (CTest) ends
(harness.prefixes.serve).
"""

import os
import sys

from harness import prefixes


def main(arguments):
    if len(arguments) != 1:
        sys.exit("usage: python3 -m commands.serve_prefix PREFIX")
    try:
        prefixes.serve(arguments[0], os.getppid())
    except prefixes.Refused as refused:
        sys.exit("python3 -m commands.serve_prefix: %s" % refused)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
