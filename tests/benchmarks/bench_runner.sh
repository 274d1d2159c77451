#!/usr/bin/env bash
# zentu-run's figures against zentu-sim: wall time beside a C program making the
# same calls, 16 ports at once beside one, the line trace's cost per round trip,
# start time and memory, and a step's cost in instructions. Figures, not tests:
# run by hand after a build.
#   tests/benchmarks/bench_runner.sh [BUILD_DIR] [RUNS]    all of it
#   tests/benchmarks/bench_runner.sh steps [BUILD_DIR]     the 2,000 steps' wall times alone
#   tests/benchmarks/bench_runner.sh instructions [BUILD_DIR] [PROFILE_DIR]
#       the instructions a step alone (slow: under callgrind); PROFILE_DIR keeps
#       the callgrind files of zentu-run --db's 2,500 steps, one a process
set -euo pipefail
part=all
case "${1:-}" in steps | instructions) part=$1 && shift ;; esac
build=$(realpath "${1:-build}")
runs=20 profile=
if [ "$part" = instructions ]; then profile=${2:-}; else runs=${2:-20}; fi
run="$build/runner/zentu-run"
sim="$build/sim/zentu-sim"
calls="$build/tests/benchmarks/bench_runner_calls"
source "$(dirname "$0")/simulators.sh"
require "$run" "$sim" "$calls"
[ "$part" = steps ] || command -v valgrind >/dev/null || {
    echo "missing valgrind" >&2
    exit 2
}
start_sim B1

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# setId 001, then N times getId == 001: as a script in $work/stepsN.zs.
steps_script() { # N
    [ -f "$work/steps$1.zs" ] || {
        echo "setId 001"
        for _ in $(seq 1 "$1"); do echo "getId == 001"; done
    } >"$work/steps$1.zs"
}

# Sets cmd to a run of N steps by WHO: the C program (c), zentu-run (run),
# zentu-run with a results file (db), a fresh one each time, or with one that
# is there already, as a station's is after its first run (kept).
steps_cmd() { # WHO N
    steps_script "$2"
    case $1 in
    c) cmd=("$calls" steps B1 "$2") ;;
    run) cmd=("$run" --port B1=SN-1 "$work/steps$2.zs") ;;
    db)
        rm -f "$work/steps.db" "$work/steps.db-wal" "$work/steps.db-shm"
        cmd=("$run" --port B1=SN-1 --db "$work/steps.db" "$work/steps$2.zs")
        ;;
    kept) cmd=("$run" --port B1=SN-1 --db "$work/kept.db" "$work/steps$2.zs") ;;
    esac
}

# 2,000 steps, whole processes, medians of 9: one run of each program in turn,
# so that a slow moment of the machine falls on all four.
steps_wall() {
    local n=2000 i who line
    steps_cmd kept "$n" && "${cmd[@]}" >/dev/null # the station's file, made
    for i in $(seq 1 9); do
        line=
        for who in c run db kept; do
            steps_cmd "$who" "$n"
            line+="$("$calls" measure 1 "${cmd[@]}" | cut -d' ' -f1,3) "
        done
        echo "$line"
    done >"$work/walls"
    local c ccpu
    c=$(cut -d' ' -f1 "$work/walls" | median) ccpu=$(cut -d' ' -f2 "$work/walls" | median)
    echo "setId 001 and $n getId == 001, median of 9 runs, wall and CPU (user and system):"
    printf '  %-30s %9.2f ms %9.2f ms CPU\n' "C program" "$c" "$ccpu"
    local label column ms cpu
    for label in "zentu-run:3" "zentu-run --db FILE, a new one:5" "zentu-run --db FILE, there:7"; do
        column=${label##*:} label=${label%:*}
        ms=$(cut -d' ' -f"$column" "$work/walls" | median)
        cpu=$(cut -d' ' -f$((column + 1)) "$work/walls" | median)
        printf '  %-30s %9.2f ms %9.2f ms CPU  %.2f times the C program\n' "$label" "$ms" "$cpu" \
            "$(echo "scale=4; $ms / $c" | bc)"
    done
    printf '  target: zentu-run --db FILE at most 1.2 times; --db FILE adds %+.2f ms (new), %+.2f ms (there)\n' \
        "$(awk '{ print $5 - $3 }' "$work/walls" | median)" "$(awk '{ print $7 - $3 }' "$work/walls" | median)"
}

# User-space instructions of a whole run under callgrind, every process but the
# simulator (started outside valgrind): the sum of the totals of each process's
# files. A forked child's counts go on from its parent's, so each process dumps
# its counts before it forks and a child starts from zero (a program it execs
# starts afresh anyway). Bounded: a run that hangs under valgrind ends the
# benchmark.
instructions() { # DIR CMD...: prints the total
    local dir=$1
    shift
    mkdir -p "$dir"
    timeout -k 10 600 valgrind --tool=callgrind --trace-children=yes --dump-before=fork \
        --callgrind-out-file="$dir/callgrind.out.%p" "$@" >/dev/null 2>"$dir/valgrind.log" || {
        echo "under callgrind, status $?: $*" >&2
        tail -5 "$dir/valgrind.log" >&2
        exit 1
    }
    # A line a process, in the order they started: its total and its program.
    awk '/^pid:/ { pid = $2 } /^cmd:/ { program[pid] = $2 } /^totals:/ { sum[pid] += $2 }
        END { for (p in sum) printf "%d %.0f %s\n", p, sum[p], program[p] }' \
        "$dir"/callgrind.out.* | sort -n >"$dir/processes"
    awk '{ sum += $2 } END { printf "%.0f\n", sum }' "$dir/processes"
}

# A step's cost: the slope between 500 and 2,500 steps, so that start-up drops out.
steps_instructions() {
    local who low high slope c
    echo "user-space instructions under callgrind, every process but the simulator's:"
    for who in "c:C program" "db:zentu-run --db FILE"; do
        steps_cmd "${who%%:*}" 500
        low=$(instructions "$work/cg-${who%%:*}-500" "${cmd[@]}")
        steps_cmd "${who%%:*}" 2500
        high=$(instructions "$work/cg-${who%%:*}-2500" "${cmd[@]}")
        slope=$(((high - low) / 2000))
        c=${c:-$slope}
        printf '  %-30s %13d at 500 steps, %13d at 2500: %8d a step\n' "${who#*:}" "$low" "$high" \
            "$slope"
        # Each process's own share, where the runs had the same processes.
        local low_runs="$work/cg-${who%%:*}-500/processes"
        local high_runs="$work/cg-${who%%:*}-2500/processes"
        [ "$(wc -l <"$low_runs")" -gt 1 ] &&
            [ "$(cut -d' ' -f3 "$low_runs")" = "$(cut -d' ' -f3 "$high_runs")" ] &&
            paste -d' ' "$low_runs" "$high_runs" | awk '{ n = split($3, path, "/")
                printf "    process %d, %s: %d a step\n", NR, path[n], ($5 - $2) / 2000 }'
    done
    printf '  ratio zentu-run --db FILE / C: %.1f (target: at most 10)\n' \
        "$(echo "scale=2; $slope / $c" | bc)"
    if [ -n "$profile" ]; then
        mkdir -p "$profile"
        cp "$work/cg-db-2500"/callgrind.out.* "$profile/"
        echo "  profile of zentu-run --db FILE's 2500 steps in $profile:"
        grep -H -E '^(part|totals):' "$profile"/callgrind.out.* | sed 's/^/    /'
    fi
}

# A start's cost: zentu-run --version's instructions, most of them the
# dynamic linker's, and the libraries it loads (linux-vdso.so.1 among them).
start_instructions() {
    printf '  %-30s %13d instructions, %d libraries loaded\n' "zentu-run --version" \
        "$(instructions "$work/cg-version" "$run" --version)" \
        "$(LD_TRACE_LOADED_OBJECTS=1 "$run" | wc -l)"
}

case $part in
steps) steps_wall && exit 0 ;;
instructions) steps_instructions && start_instructions && exit 0 ;;
esac

cp "$(dirname "$0")/../runner/EveryOperation.zs" "$work/check.zs"

ports=(--port B1)
for i in $(seq 2 16); do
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

# Steps against the same calls from C, then records: what a unit's record adds,
# and 16 ports writing one file at once. The runs above set other ids: the
# first step sets it back.
steps_wall
echo "getId" >"$work/one.zs"
without=("$run" --port B1 "$work/one.zs")
with=("$run" --port B1=SN-1 --db "$work/one.db" "$work/one.zs")
pairs "one step, --db FILE (what a record adds)" "$runs"
figure "16 ports, --jobs 16, --db FILE" "$runs" "$run" --jobs 16 "${ports[@]}" --db "$work/ports.db" \
    "$work/check.zs"
echo "  runs in the file: $(sqlite3 "$work/ports.db" 'SELECT count(*) FROM runs') of $((16 * runs)), \
integrity: $(sqlite3 "$work/ports.db" 'PRAGMA integrity_check')"

steps_instructions
start_instructions
