"""What the tests share besides their fixtures: skips for tools that are missing
and for 32-bit programs where each takes seconds to start, and how long a run
of the unit tests may take."""

import os

import pytest

from harness import wine


def require(reason):
    """Skips the test where a tool is missing (`reason`); with CI=true, fails it."""
    if reason is None:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI=true: a missing tool fails the run)")
    pytest.skip(reason)


def emulated_32bit(program):
    """Whether the program is 32-bit and 32-bit code runs only under qemu-i386 here."""
    return not wine.is_64bit(program) and wine.emulated_32bit()


def skip_emulated_32bit(program):
    """Skips the test for a 32-bit program where 32-bit code runs only under qemu-i386."""
    if emulated_32bit(program):
        pytest.skip("32-bit programs run only under qemu-i386 here, several seconds a process")


def unit_tests_time_limit(unit_tests):
    """Seconds a whole run of the unit tests may take: well below CTest's limit.

    It takes 10 to 30 s where 32-bit code runs under qemu-i386, a few seconds elsewhere.
    """
    return 150 if emulated_32bit(unit_tests) else 60
