#!/usr/bin/env bash
# Builds the fuzz targets with clang-19 in build-fuzz/ and runs each one over a
# copy of its starting corpus: scripts/fuzz.sh [TARGET] [SECONDS] [PROCESSES]
# TARGET is a name under fuzz/corpus/ (frames, envelope, records, ...) or "all"
# (the default); SECONDS per target default to 20. PROCESSES above 1 (the
# default) run each target on that many processes at once (libFuzzer's fork
# mode). Any finding fails the run; the input that caused it is kept in
# build-fuzz/findings/<target>/, the fuzzer's output in
# build-fuzz/findings/<target>.log. Each target's executions and time are
# printed when it ends. The build uses RIR_JOBS jobs when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
seconds=${2:-20}
processes=${3:-1}
[[ $processes =~ ^[1-9][0-9]*$ ]] || { echo "PROCESSES must be a positive count" >&2; exit 2; }

"$root/scripts/setup.sh" clang-19 libclang-rt-19-dev

build=$root/build-fuzz
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" -G Ninja -DRIR_FUZZ=ON \
  -DRIR_BUILD_MODULE=OFF -DRIR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz --parallel "${RIR_JOBS:-$(nproc)}"

if [[ $target == all ]]; then
  targets=()
  for d in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
else
  [[ -x $build/fuzz/fuzz_$target ]] || { echo "no fuzz target named $target" >&2; exit 2; }
  targets=("$target")
fi

# The working corpus is a copy: the committed inputs change only on purpose.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$build/findings/$t"
  cp -r "$root/fuzz/corpus/$t/." "$work/$t/"
  echo "fuzzing $t for ${seconds}s on $processes process(es)"
  fork=()
  ((processes > 1)) && fork=(-fork="$processes")
  started=$SECONDS
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/fuzz_$t" "${fork[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t/" "$work/$t" >"$build/findings/$t.log" 2>&1; then
    grep -E 'ERROR|SUMMARY|invariant broken|Test unit written' "$build/findings/$t.log" >&2 ||
      tail -n 30 "$build/findings/$t.log" >&2
    failed+=("$t")
  fi
  # One process states its count at the end; fork mode counts all its jobs on each status line.
  runs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)$/\1/p' "$build/findings/$t.log" | tail -n 1)
  [[ -n $runs ]] || runs=$(sed -nE 's/^#([0-9]+):? .*/\1/p' "$build/findings/$t.log" | tail -n 1)
  echo "$t: ${runs:-0} executions in $((SECONDS - started))s"
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
echo "fuzzing: no findings in ${targets[*]}"
