"""What the harness reads of a Windows program's PE file."""

import os

import pefile


def is_64bit(program):
    with pefile.PE(program, fast_load=True) as pe:
        return pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def problem(path):
    """Why `path` is no Windows program, or None."""
    if not os.path.isfile(path):
        return "no such file"
    try:
        pefile.PE(path, fast_load=True).close()
    except pefile.PEFormatError as error:
        return "not a Windows program (%s)" % error.value
    return None
