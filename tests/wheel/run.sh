#!/usr/bin/env bash
# Builds the wheel, installs it into a fresh virtual environment without system
# site packages and checks it there (check.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/setup.sh" python3-mypy
"$root/scripts/wheel.sh"
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --no-index "$root"/dist/rir-*.whl
ls -l "$root"/dist/rir-*.whl
/usr/bin/python3 "$root/tests/wheel/check.py" "$venv" "${RIR_WHEEL_BUILD_DIR:-$root/build-wheel}"
