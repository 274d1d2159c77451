#!/usr/bin/env bash
# zentu-run's figures against zentu-sim: wall time beside a C program making the
# same calls, 16 ports at once beside one, the line trace's cost per round trip,
# and start time and memory. Figures, not tests: run by hand after a build.
#   tests/benchmarks/bench_runner.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-20}
run="$build/runner/zentu-run"
sim="$build/sim/zentu-sim"
calls="$build/tests/benchmarks/bench_runner_calls"
source "$(dirname "$0")/simulators.sh"
require "$run" "$sim" "$calls"

cp "$(dirname "$0")/../runner/EveryOperation.zs" "$work/check.zs"

ports=()
for i in $(seq 1 16); do
    start_sim "B$i"
    ports+=(--port "B$i")
done

figure() { # LABEL RUNS CMD...
    local label=$1 n=$2
    shift 2
    read -r ms kib cpu < <("$calls" measure "$n" "$@")
    printf '%-44s %9.2f ms %8d KiB %9.2f ms CPU\n' "$label" "$ms" "$kib" "$cpu"
    echo "$ms" >"$work/last"
    echo "$cpu" >"$work/cpu"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of the command in the array without, then one of with, RUNS times,
# so that a slow moment of the machine falls on both: the medians of each, of
# with / without and of with - without.
pairs() { # LABEL RUNS
    local label=$1 n=$2 i
    for i in $(seq 1 "$n"); do
        echo "$("$calls" measure 1 "${without[@]}" | cut -d' ' -f1)" \
            "$("$calls" measure 1 "${with[@]}" | cut -d' ' -f1)"
    done >"$work/pairs"
    printf '%-44s %9.2f ms without, %.2f ms with: %.3f times, %+.2f ms\n' "$label" \
        "$(cut -d' ' -f1 "$work/pairs" | median)" "$(cut -d' ' -f2 "$work/pairs" | median)" \
        "$(awk '{ print $2 / $1 }' "$work/pairs" | median)" \
        "$(awk '{ print $2 - $1 }' "$work/pairs" | median)"
}

echo "median of $runs runs; resident set: the largest seen; CPU: user and system"
figure "C program, every operation once" "$runs" "$calls" calls B1
c=$(cat "$work/last")
figure "zentu-run, every operation once" "$runs" "$run" --port B1 "$work/check.zs"
r=$(cat "$work/last")
echo "  ratio zentu-run / C: $(echo "scale=2; $r / $c" | bc)"

figure "zentu-run, 16 ports, --jobs 16" "$runs" "$run" --jobs 16 "${ports[@]}" "$work/check.zs"
p=$(cat "$work/last")
echo "  ratio 16 ports / one port: $(echo "scale=2; $p / $r" | bc)"

figure "zentu-run --version (start to exit)" "$runs" "$run" --version
figure "C program linked to the library, start to exit" "$runs" "$calls" start

n=2000
off=0
on=0
for i in 1 2 3 4 5; do
    off=$(echo "$off + $(env -u ZENTU_TRACE "$calls" rounds B1 $n)" | bc)
    on=$(echo "$on + $(ZENTU_TRACE="$work/round.trace" "$calls" rounds B1 $n)" | bc)
    rm -f "$work/round.trace"
done
printf 'getId round trip, trace off: %.1f us, on: %.1f us (%+.1f %%)\n' \
    "$(echo "scale=2; $off / 5" | bc)" "$(echo "scale=2; $on / 5" | bc)" \
    "$(echo "scale=3; ($on - $off) * 100 / $off" | bc)"

# Steps against the same calls from C, then records: 2,000 steps with and
# without the results file, what a unit's record adds, and 16 ports writing
# one file at once. The runs above set other ids: the first step sets it back.
{ echo "setId 001"; for i in $(seq 1 2000); do echo "getId == 001"; done; } >"$work/steps.zs"
echo "getId" >"$work/one.zs"
figure "C program, setId and 2000 getId" "$runs" "$calls" steps B1 2000
c=$(cat "$work/last") ccpu=$(cat "$work/cpu")
figure "zentu-run, the same as 2001 steps" "$runs" "$run" --port B1 "$work/steps.zs"
echo "  ratio zentu-run / C: $(echo "scale=2; $(cat "$work/last") / $c" | bc)," \
    "CPU $(echo "scale=2; $(cat "$work/cpu") / $ccpu" | bc)"
without=("$run" --port B1 "$work/steps.zs")
with=("$run" --port B1=SN-1 --db "$work/steps.db" "$work/steps.zs")
pairs "2001 steps, --db FILE" "$runs"
without=("$run" --port B1 "$work/one.zs")
with=("$run" --port B1=SN-1 --db "$work/one.db" "$work/one.zs")
pairs "one step, --db FILE (what a record adds)" "$runs"
figure "16 ports, --jobs 16, --db FILE" "$runs" "$run" --jobs 16 "${ports[@]}" --db "$work/ports.db" \
    "$work/check.zs"
echo "  runs in the file: $(sqlite3 "$work/ports.db" 'SELECT count(*) FROM runs') of $((16 * runs)), \
integrity: $(sqlite3 "$work/ports.db" 'PRAGMA integrity_check')"
