#!/usr/bin/env bash
# Builds the bench against a library of the interface given by path instead of
# ours (-DZENTU_LIBRARY), here the tests' scripted library, and checks that the
# bench needs that library and not libZentu, and comes up with it.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "given-library-check: $*" >&2
    exit 1
}

bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target zentu_scripted_shared
given=$PWD/build/tests/scripted/libZentuScripted.so.1

cmake -S . -B build-given -G Ninja -DBUILD_TESTING=OFF -DZENTU_LIBRARY="$given" >/dev/null
cmake --build build-given -j"$(nproc)" --target zentu-bench
bench=build-given/app/zentu-bench

needed=$(readelf -d "$bench" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qx 'libZentuScripted.so.1' <<<"$needed" || fail "the bench does not need the given library"
! grep -q '^libZentu\.so' <<<"$needed" || fail "the bench still needs our libZentu"
ldd "$bench" | grep -q "libZentuScripted.so.1 => $given" ||
    fail "the given library does not resolve from its own path"

# Up and still running after 3 s, with nothing but the given library behind it.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$bench" || status=$?
[ "$status" -eq 124 ] || fail "the bench ended with status $status instead of running"
echo "given-library-check: the bench links and runs with $given"
