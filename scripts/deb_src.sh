#!/usr/bin/env bash
# Gives apt a source index for bookworm when it has none, so that `apt-get
# source` can fetch Debian's source packages (the wheel and the Windows build
# compile some libraries from them).
set -euo pipefail
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "adding a deb-src entry for bookworm"
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm bookworm-updates' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/rir-bookworm-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi
