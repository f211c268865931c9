"""Microphones that come from a real PulseAudio server, through Wine's whole chain.

A private PulseAudio server offers sources whose descriptions the test chooses.
Wine's audio driver reads them from the server, its MMDevAPI and waveIn layer
turn them into waveIn devices, and the system device enumerator registers each
waveIn device in the audio input category when the program enumerates it: no
registry key is written by hand. What Wine makes of the names on the way is
written beside the expectations, in e2e/scenarios.py.
"""

from e2e import scenarios
from harness import wine
from harness.checks import check_listing, rerun_once


@rerun_once
def test_lists_the_audio_servers_microphones(program, register_devices, audio_server, prefix):
    # Only the server's devices: none registered by hand.
    register_devices()

    result = check_listing(program, wine.environment(prefix, audio_server), wine.PIPE, scenarios.from_audio_server())

    assert scenarios.audio_server_problems(result) == []
