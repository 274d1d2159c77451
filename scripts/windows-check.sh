#!/usr/bin/env bash
# Cross-compiles the bench's Qt-free pieces for Windows with MinGW-w64 and
# runs their tests under Wine, headless (tests/windows/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --windows
build=build-windows
cmake -S tests/windows -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake"
cmake --build "$build" -j"$(nproc)"

# A Wine prefix of the build's own; no display, no Wine debug chatter.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
ctest --test-dir "$build" --output-on-failure
