#!/usr/bin/env bash
# The main job: build, then run the smoke program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/tests/cpp/smoke"
