#!/usr/bin/env bash
# The main job: build the module (and nothing else), then run the quickstart example with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
RIR_TARGET=rir "$root/scripts/build.sh" "$root/build"
RIR_BUILD_DIR="$root/build" /usr/bin/python3 "$root/examples/quickstart.py"
