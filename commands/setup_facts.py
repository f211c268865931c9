"""What setup asks of this machine, from the project root:

    python3 -m commands.setup_facts locales          the locales the Wine tests start programs in, one a line
    python3 -m commands.setup_facts wine32-version   runs Wine's 32-bit loader's --version as every Wine
                                                     process runs (harness.wine.run): its output, then its
                                                     exit status, or 128 and the signal's number; one the
                                                     kernel cannot start says why and ends as a shell would
                                                     (126, or 127 if missing)
"""

import errno
import sys

from harness import machine, wine


def main(arguments):
    if arguments == ["locales"]:
        print("\n".join(machine.LOCALES.values()))
        return 0
    if arguments == ["wine32-version"]:
        try:
            result = wine.run("wine", ["--version"])
        except OSError as error:
            print("%s: %s" % (machine.WINE32, error.strerror), file=sys.stderr)
            return 127 if error.errno == errno.ENOENT else 126
        sys.stdout.buffer.write(result.stdout)
        sys.stderr.buffer.write(result.stderr)
        return 128 - result.returncode if result.returncode < 0 else result.returncode
    sys.exit(__doc__.split("\n\n")[-1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
