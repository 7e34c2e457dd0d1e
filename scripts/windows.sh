#!/usr/bin/env bash
# Cross-builds the libraries and the C++ test suites for 64-bit Windows with
# mingw-w64 and runs the suites under wine. zstd, SQLite, SQLiteCpp and
# GoogleTest are built from Debian's source packages (cached in the build
# folder); spdlog, fmt and RapidJSON are used header-only; the Python binding
# is compiled against CPython's own Windows headers but not linked.
#   scripts/windows.sh [build-folder]   (default build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
jobs=${RIR_JOBS:-4}
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
deps=$out/deps
prefix=$deps/prefix

bash "$root/scripts/setup.sh" g++-mingw-w64-x86-64-posix wine64 dpkg-dev tcl tzdata

# apt-get source needs a source index; zstd's tree and SQLite's single-file
# form come from the wheel's fetch of Debian's sources.
bash "$root/scripts/deb_src.sh"
shared=$deps/debian-sources
bash "$root/scripts/wheel_sources.sh" "$shared"

# Unpacks a source package once into $deps/src/<package>; prints its folder.
fetch_source() {
  local pkg=$1 dir=$deps/src/$1
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$pkg" >/dev/null 2>&1) || { echo "apt-get source $pkg failed" >&2; exit 1; }
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Configures, builds and installs a CMake project into the prefix, once.
cmake_dep() {
  local name=$1 src=$2
  shift 2
  [[ -f $deps/$name.done ]] && return
  cmake -S "$src" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/$name.log"
  cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/$name.log"
  cmake --install "$deps/build/$name" >>"$deps/$name.log"
  touch "$deps/$name.done"
}

mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"
echo "windows: dependencies in $deps"

cmake_dep zstd "$shared/zstd/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=ON

if [[ ! -f $deps/sqlite3.done ]]; then
  # The options the wheel's SQLite has, which SQLiteCpp's column calls need.
  "$cc" -O2 -c "$shared/sqlite/sqlite3.c" -o "$deps/sqlite3.o" -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA
  "$triple-gcc-ar-posix" rcs "$prefix/lib/libsqlite3.a" "$deps/sqlite3.o"
  cp "$shared/sqlite/sqlite3.h" "$shared/sqlite/sqlite3ext.h" "$prefix/include/"
  touch "$deps/sqlite3.done"
fi

cmake_dep sqlitecpp "$(fetch_source sqlitecpp)" -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF \
  -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
  -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a"

cmake_dep googletest "$(fetch_source googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF

# CPython's headers with the pyconfig.h written for Windows builds.
py=$deps/python3.11
if [[ ! -f $py/.done ]]; then
  pysrc=$(fetch_source python3.11)
  rm -rf "$py" && mkdir -p "$py"
  cp -r "$pysrc/Include" "$py/include"
  cp "$pysrc/PC/pyconfig.h" "$py/include/"
  touch "$py/.done"
fi

# The header-only libraries of the build machine, seen through a folder of
# their own so that none of its other headers leak into the cross build.
headers=$deps/headers
mkdir -p "$headers"
for h in spdlog fmt rapidjson; do ln -sfn "/usr/include/$h" "$headers/$h"; done

echo "windows: building in $out/rir"
cmake -S "$root" -B "$out/rir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DRIR_HEADERS_DIR="$headers" -DRIR_PYTHON_INCLUDE_DIR="$py/include" \
  -DRIR_BUILD_BENCH=OFF >"$out/configure.log" || { cat "$out/configure.log"; exit 1; }
cmake --build "$out/rir" -j "$jobs"

# Wine keeps its own Windows installation inside the build folder.
export PATH=/usr/lib/wine:$PATH
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its zone from TZ: one with daylight saving, so that local times
# meet both of its offsets.
export TZ=Europe/Berlin
if [[ ! -f $WINEPREFIX/.ready ]]; then
  wine64 wineboot --init >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi
status=0
for t in "$out"/rir/tests/cpp/*_tests.exe "$out"/rir/tests/cpp/smoke.exe; do
  [[ -f $t ]] || continue
  echo "windows: $(basename "$t")"
  # A suite that hangs fails rather than holding the whole run.
  if ! timeout 600 wine64 "$t" --gtest_brief=1 </dev/null; then
    echo "windows: $(basename "$t") FAILED" >&2
    status=1
  fi
done
wineserver -k 2>/dev/null || true
exit $status
