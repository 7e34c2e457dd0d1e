#!/usr/bin/env bash
# Fetches the sources that the wheel's self-contained module compiles itself,
# from Debian's own source packages: zstd (Debian's static libzstd has no
# worker threads) and SQLite (its static library is not position-independent).
#   scripts/wheel_sources.sh DIR
# leaves DIR/zstd (the source tree) and DIR/sqlite (with the generated
# sqlite3.c and sqlite3.h). What DIR already holds is kept, so a build folder
# fetches once. A deb-src entry is added when apt has none.
set -euo pipefail
dir=$1
[[ -f $dir/zstd/lib/zstd.h && -f $dir/sqlite/sqlite3.c && -f $dir/sqlite/sqlite3.h ]] && exit 0

bash "$(dirname "$0")/deb_src.sh"

mkdir -p "$dir"
work=$(mktemp -d "$dir/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Extracted with Debian's patches applied (dpkg-source).
(cd "$work" && apt-get source -qq zstd sqlite3 >/dev/null 2>"$work/apt.log") || { cat "$work/apt.log" >&2; exit 1; }

rm -rf "$dir/zstd" "$dir/sqlite"
mv "$work"/libzstd-*/ "$dir/zstd"
src=$(echo "$work"/sqlite3-*/)
# The single-file form that SQLite's own build generates (with tclsh).
(cd "$src" && ./configure --disable-tcl --disable-shared >"$work/configure.log" 2>&1 &&
  make sqlite3.c >"$work/make.log" 2>&1) || { tail -n 30 "$work"/*.log >&2; exit 1; }
mkdir "$dir/sqlite"
cp "$src/sqlite3.c" "$src/sqlite3.h" "$src/sqlite3ext.h" "$dir/sqlite/"
