#!/usr/bin/env bash
# zentu-run under timeout(1), which signals the runner and then its whole
# process group: runs it RUNS times against two simulators, each stopped at
# another moment of its script, and counts the lines a worker opened and never
# closed (a trace whose last entry is not "# close"). Figures, not tests: run
# by hand after a build.
#   tests/benchmarks/bench_timeout.sh [BUILD_DIR] [RUNS]
# ZENTU_RUN=path runs another zentu-run against the same library.
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-300}
run=${ZENTU_RUN:-$build/runner/zentu-run}
sim="$build/sim/zentu-sim"
source "$(dirname "$0")/simulators.sh"
require "$run" "$sim"
start_sim T1
start_sim T2

# Library calls and sleeps in turn, so that the signal finds a worker in either.
for _ in $(seq 1 400); do printf 'getVersionInfo\nsetRXLevel 3\nsleep 7\n'; done >"$work/check.zs"

lost=0
opened=0
declare -A statuses=()
for i in $(seq 1 "$runs"); do
    traces="$work/traces$i"
    # From 0.20 s to 0.69 s: a start-up, a call or a sleep.
    after=$(printf '0.%02d' $((20 + i % 50)))
    status=0
    timeout --preserve-status "$after" "$run" --port T1 --port T2 --trace "$traces" \
        "$work/check.zs" >/dev/null 2>&1 || status=$?
    statuses[$status]=$((${statuses[$status]:-0} + 1))
    for trace in "$traces"/*.trace; do
        [ -e "$trace" ] || continue
        grep -q ' # open' "$trace" || continue
        opened=$((opened + 1))
        tail -n 1 "$trace" | grep -q ' # close$' || lost=$((lost + 1))
    done
    rm -rf "$traces"
done

echo "$runs runs under timeout, two ports each"
printf '  lines opened: %d, left without their close: %d\n' "$opened" "$lost"
for status in "${!statuses[@]}"; do
    printf '  exit status %s: %d runs\n' "$status" "${statuses[$status]}"
done
