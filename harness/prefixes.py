"""The Wine prefixes the harness makes, copies and deletes: only in folders of
its own (harness.folders), one user at a time (harness.lock), each with the
Wine server kept up in it ended first.

A prefix is whole once READY is in it, written last; one of the harness's own
without it was cut short while it was made, and is made again.
"""

import os
import shutil

from harness import folders, lock, machine, wine

READY = "prefix-ready"
WHAT = lock.WHAT


def is_whole(prefix):
    return folders.is_own(prefix) and os.path.exists(os.path.join(prefix, READY))


def create(prefix, make=None):
    """Creates the prefix unless a whole one of the harness's own is there.
    Returns whether it was created.

    `make` fills the folder (by default, Wine boots a prefix there); a folder
    that is neither absent, empty nor the harness's own is refused
    (folders.Refused), untouched.
    """
    prefix = folders.usable(prefix, WHAT)
    with lock.exclusive(prefix):
        if is_whole(prefix):
            return False
        # One cut short may still have a kept server working in it.
        wine.end_server(prefix)
        folders.make(prefix, WHAT)
        (make or _boot)(prefix)
        open(os.path.join(prefix, READY), "w").close()
    return True


def copy(prefix, destination):
    """Makes `destination` a copy of the whole prefix `prefix` (created if it
    is not there), in a fraction of the time a new one takes. The Wine
    servers of both are ended first. A destination that is the prefix, lies
    in it or holds it, through symbolic links too, is refused
    (folders.Refused) before anything is made or ended."""
    prefix = folders.usable(prefix, WHAT)
    destination = folders.usable(destination, WHAT)
    # Making the destination anew would delete the prefix, or copy it into
    # itself without end.
    source, target = os.path.realpath(prefix), os.path.realpath(destination)
    if target == source or target.startswith(source + "/") or source.startswith(target + "/"):
        raise folders.Refused("cannot copy the prefix %s onto %s: it is the prefix, a folder in it or one that "
                              "holds it; give a folder of its own" % (prefix, destination))
    create(prefix)
    with lock.exclusive(prefix), lock.exclusive(destination):
        # The server writes the registry into the prefix's files only now and
        # then, and as it ends; the destination's goes with its folder.
        wine.end_server(prefix)
        wine.end_server(destination)
        folders.make(destination, WHAT)
        # READY last, so that a copy cut short is not taken for a whole one.
        shutil.copytree(prefix, destination, symlinks=True, dirs_exist_ok=True,
                        ignore=lambda folder, names: [READY] if folder == prefix else [])
        open(os.path.join(destination, READY), "w").close()


def remove(prefix):
    """Ends the prefix's Wine server and deletes the prefix, if it is the harness's own."""
    prefix = folders.usable(prefix, WHAT)
    if not os.path.lexists(prefix):
        return
    with lock.exclusive(prefix):
        wine.end_server(prefix)
        folders.remove(prefix, WHAT)


def _boot(prefix):
    env = wine.environment(prefix, wine.no_audio_server(prefix))
    wine.stop_server(env)
    wine.quiet([machine.WINESERVER, "-p%d" % wine.IDLE_SERVER_SECONDS], env)
    try:
        wine.quiet([machine.WINE64, "wineboot", "-i"], env)
        # PulseAudio and nothing else: a missing server then shows as no
        # audio devices instead of a silent fall-back to ALSA.
        wine.quiet([machine.WINE64, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "pulse", "/f"],
                   env)
    finally:
        wine.stop_server(env)
