#!/usr/bin/env bash
# Fuzzes the library's receive path with libFuzzer for a bounded time
# (seconds, default 60); any crash or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
bash scripts/deps.sh --fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DZENTU_FUZZ=ON \
    -DZENTU_FUZZ_SECONDS="$seconds"
cmake --build build-fuzz -j"$(nproc)" --target fuzz_receive
ctest --test-dir build-fuzz --output-on-failure -R '^fuzz_receive$'
