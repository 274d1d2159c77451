#!/usr/bin/env bash
# Builds the suite under a sanitizer and runs it; any sanitizer report fails.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   scripts/sanitize.sh thread    ThreadSanitizer, the tests that run the poller, and a host
#                                 calling the library from two threads at once
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:?usage: sanitize.sh address|thread}
supp="$PWD/tests/sanitizers"
case "$mode" in
address)
    sanitize=address,undefined
    tests=.
    targets=(all)
    export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
    export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
thread)
    sanitize=thread
    tests='^(app_window|poller_|device_threads$)'
    targets=(tst_app_window tst_app_window_poll tst_app_window_e2e tst_app_window_faults tst_app_window_replay
        tst_poller_thread tst_poller_e2e tst_device_threads)
    export TSAN_OPTIONS=suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0
    # Qt's own event dispatcher instead of GLib's, whose allocator TSan cannot see through.
    export QT_NO_GLIB=1
    ;;
*)
    echo "usage: sanitize.sh address|thread" >&2
    exit 2
    ;;
esac

bash scripts/deps.sh
build=build-$mode
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTU_SANITIZE="$sanitize"
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
# One test at a time: each runs several times slower under a sanitizer, and
# beside others its answers within the library's deadline and its time limit
# were missed.
ctest --test-dir "$build" --output-on-failure -R "$tests"
