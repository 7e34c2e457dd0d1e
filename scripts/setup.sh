#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any named as
# arguments; only what is missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libzstd-dev librust-blake3-dev b3sum libssl-dev libsqlite3-dev libsqlitecpp-dev
  rapidjson-dev libspdlog-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-dev python3-pytest python3-zstandard
  coreutils
)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
