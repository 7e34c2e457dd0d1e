#!/usr/bin/env bash
# The main job: build the module and the demo server (nothing else), then run the quickstart example with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
RIR_TARGETS="rir rir_demo" "$root/scripts/build.sh" "$root/build"
RIR_BUILD_DIR="$root/build" /usr/bin/python3 "$root/examples/quickstart.py"
