#!/usr/bin/env bash
# Builds everything and runs every test: unit, web, browser and end-to-end, then a short
# fuzzing run of each fuzz target (skipped, with a message, without clang).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
preset=${PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
bash scripts/fuzz.sh
