"""This machine's Wine version."""

import functools
import os

from harness import machine, wine


@functools.lru_cache(maxsize=None)
def text():
    """What this machine's Wine says of its version ("wine-8.0 (Debian 8.0~repack-4)"), or ""."""
    if not os.path.exists(machine.WINE64):
        return ""
    return wine.run("wine64", ["--version"], timeout=60).stdout.decode(errors="replace").strip()


def name():
    """The version alone ("wine-8.0"), or ""."""
    return text().partition(" ")[0]
