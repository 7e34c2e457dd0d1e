#!/usr/bin/env bash
# Builds the wheel into dist/ (rir-<version>-cp311-cp311-linux_x86_64.whl), offline
# but for Debian's source packages of zstd and SQLite, fetched once into build-wheel/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" python3-setuptools python3-wheel python3-pip python3-venv dpkg-dev tcl make
rm -f "$root"/dist/rir-*.whl
cd "$root"
/usr/bin/python3 -m pip wheel --no-build-isolation --no-deps -w dist .
