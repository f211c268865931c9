"""The Wine server that a test case keeps up for the next one never outlives
the run: not even one cut short once its program runs, whose fixture never
ends it. One cut short as its program starts its console host may leave
that host up, and the server with it, until wine.end_server: Wine 10's was
seen still waiting 90 s later."""

import os
import signal
import subprocess
import sys

import pytest

from e2e.support import children, prefix_processes, wait_for
from harness import machine, wine


def has_written(parent, program):
    """Whether the Wine process of `program`, a child of `parent`, has written
    to its standard output, a file."""
    try:
        return any(os.stat("/proc/%d/fd/1" % child).st_size > 0
                   for child in children(parent, os.path.basename(program)))
    except OSError:  # gone meanwhile
        return False


def test_a_run_cut_short_leaves_no_server_behind(unit_tests, prefix):
    wine.end_server(prefix)
    # A case that would run for ever, started as CTest starts one ...
    case = subprocess.Popen([sys.executable, "-m", "harness.run", "--prefix=" + prefix, "--timeout=600", unit_tests,
                             "--gtest_repeat=-1", "--gtest_filter=ListingWithoutEnumerator.*"],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # Killed once its program writes its report, and so is past the
        # start of its console host, which may wait on for a program killed
        # as it starts it, and keep the server up.
        assert wait_for(lambda: has_written(case.pid, unit_tests) or case.poll() is not None,
                        120) and case.poll() is None, "the case's program never wrote"
        assert os.path.exists(wine.kept_marker(prefix)), "the case kept no server up"
        server = wine.server_pid(prefix)
        assert server is not None
    finally:
        # ... and killed with every process of its own, as an interrupted
        # CTest run kills it; the server, in a session of its own, stays.
        os.killpg(case.pid, signal.SIGKILL)
        case.wait()

    gone = wait_for(lambda: not os.path.exists("/proc/%d" % server), wine.IDLE_SERVER_SECONDS + 60)

    if not gone:
        # What kept it up, as seen before it is ended.
        left = prefix_processes(prefix)
        wine.end_server(prefix)
        pytest.fail("the Wine server %d was still up %d s after the case was killed; the prefix's processes:\n%s"
                    % (server, wine.IDLE_SERVER_SECONDS + 60, "\n".join(left)))
