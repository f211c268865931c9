#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine: the capture devices that
# Wine offers on this machine, microphones from its audio server included.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHONPATH="$PWD" exec python3 -m commands.list_devices
