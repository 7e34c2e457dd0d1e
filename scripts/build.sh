#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [DIR [cmake options...]]
# RIR_TARGETS names the targets to build (default: all of them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
cmake --build "$dir" --parallel "${RIR_JOBS:-$(nproc)}" ${RIR_TARGETS:+--target $RIR_TARGETS}
