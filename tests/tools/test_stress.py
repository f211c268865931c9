"""The stress count runs what it is asked to run, or refuses: the audio
server's listing is checked on a pipe only."""

import subprocess
import sys

from harness import machine


def test_the_audio_server_on_a_console_is_a_usage_error(tmp_path):
    program = tmp_path / "program.exe"
    program.write_bytes(b"")

    result = subprocess.run([sys.executable, "-m", "commands.stress", str(program), "--audio-server",
                             "--output", "console"],
                            cwd=machine.ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    assert result.returncode == 2, result.stderr
    assert result.stderr.splitlines()[-1] == ("python3 -m commands.stress: error: --audio-server lists on a pipe: "
                                              "--output console cannot go with it"), result.stderr
