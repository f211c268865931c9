"""Microphones that come from a real PulseAudio server, through Wine's whole chain.

A private PulseAudio server offers sources whose descriptions the test chooses.
Wine's audio driver reads them from the server, its MMDevAPI and waveIn layer
turn them into waveIn devices, and the system device enumerator registers each
waveIn device in the audio input category when the program enumerates it: no
registry key is written by hand. What Wine makes of the names on the way is
written beside the expectations, in expected/scenarios.py.
"""

from expected import scenarios
from harness import environments, wine
from harness.checks import check_listing, rerun_once


@rerun_once
def test_lists_the_audio_servers_microphones(program, register_devices, audio_server, prefix):
    expected = scenarios.from_audio_server()
    assert expected is not None, scenarios.other_wine_note()
    # Only the server's devices: none registered by hand.
    registration = register_devices()

    check_listing(program, environments.environment(prefix, audio_server), wine.PIPE, expected, registration,
                  hints=scenarios.audio_server_hints)
