#!/usr/bin/env bash
# Every test: the C++ suites, the Python suites against the built module, the
# wheel installed into a fresh virtual environment, each fuzz target for a short
# while over its starting corpus, then the C++ suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites under
# ThreadSanitizer, and last the Windows cross build with its suites under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${RIR_JOBS:-$(nproc)}

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"

if [[ -n $(find "$root/tests/python" -name 'test_*.py' -print -quit 2>/dev/null) ]]; then
  RIR_BUILD_DIR="$root/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/python"
fi

"$root/tests/wheel/run.sh"

# Each fuzz target briefly over its starting corpus; any finding fails the run.
"$root/scripts/fuzz.sh" all 20

"$root/scripts/build.sh" "$root/build-san" -DRIR_SANITIZE=ON -DRIR_BUILD_MODULE=OFF -DRIR_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-san" --output-on-failure --parallel "$jobs"

# The transfer, network and digest suites, whose threads share queues,
# sockets and files, under ThreadSanitizer.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DRIR_TSAN=ON -DRIR_BUILD_MODULE=OFF -DRIR_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" --parallel "$jobs" --target client_tests protocol_tests local_tests
for suite in client_tests protocol_tests local_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/cpp/$suite" --gtest_brief=1
done

"$root/scripts/windows.sh" "$root/build-windows"
