#!/usr/bin/env bash
# Fuzzes every libFuzzer target (tests/fuzz) for a bounded time each
# (seconds, default 30), as many at once as there are cores; any crash,
# sanitizer report or stuck input fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
bash scripts/deps.sh --fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DZENTU_FUZZ=ON \
    -DZENTU_FUZZ_SECONDS="$seconds"
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" -R '^fuzz_'
