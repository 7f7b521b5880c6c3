#!/usr/bin/env bash
# Builds the fuzz targets (libFuzzer, ASan+UBSan) and runs each for a short while from its seed
# corpus in tests/fuzz/corpus/<target>; a finding fails the run. Fuzzing needs clang 16 and
# its runtime (clang-16, libclang-rt-16-dev); without them this says so and skips.
# FUZZ_SECONDS: time per target (default 20); FUZZ_JOBS: targets at once (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-4}
if ! command -v clang++-16 >/dev/null 2>&1 || ! clang++-16 -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
  echo "fuzz: SKIPPED, clang++-16 with libFuzzer not found (apt-get install clang-16 libclang-rt-16-dev)"
  exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Findings are reported with function names and lines.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

runs=build/fuzz/runs
rm -rf "$runs"
targets=()
for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

run_one() {
  local target=$1 work=$runs/$1
  mkdir -p "$work/found"
  # New inputs go to found/; the committed seeds are only read. A finding is written to
  # $work/ as crash-*, leak-*, timeout-* or oom-*.
  local status=0
  "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/found" "tests/fuzz/corpus/$target" >"$work.log" 2>&1 || status=$?
  echo "$status" >"$work.status"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$target" &
done
wait
failed=0
for target in "${targets[@]}"; do
  if [ "$(cat "$runs/$target.status")" = 0 ]; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$runs/$target.log" | tail -1)"
  else
    failed=1
    echo "fuzz $target: FINDING (log $runs/$target.log)"
    tail -n 60 "$runs/$target.log"
  fi
done
exit $failed
