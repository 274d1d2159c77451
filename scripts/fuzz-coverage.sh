#!/usr/bin/env bash
# Runs each libFuzzer target longer than CI does (seconds each, default 120)
# on a fresh copy of its seeds, one at a time, then replays the corpus it grew
# in a coverage build and prints, per target, the executions, libFuzzer's
# edge count and the lines of the code under test that the corpus covers.
#   scripts/fuzz-coverage.sh [SECONDS [TARGET...]]
# Not run by CI. A target that finds a crash or a stuck input stops there; its
# reproducer is named in the table.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
shift || true

# target, seeds and dictionary, -max_len, the sources it is there to cover
# (FILE:REGEX when only the functions of the file that match are)
table=(
    "fuzz_receive receive 4096 device/src/receive/Protocol.cpp device/src/receive/Receiver.cpp device/src/wire/LineSplitter.cpp"
    "fuzz_script script 4096 runner/Script.cpp runner/Expectation.cpp runner/Operations.cpp host/LibraryText.cpp"
    "fuzz_sim sim 4096 sim/Control.cpp sim/DeviceModel.cpp device/src/wire/Tag.cpp device/src/wire/LineSplitter.cpp"
    "fuzz_port_name port_name 1024 device/src/ports/PortName.cpp:resolvePortName|comNumber"
    "fuzz_trace_text trace_text 4096 device/src/wire/ByteEscapes.cpp"
    "fuzz_trace_read trace_read 65536 sim/TraceReader.cpp sim/Replay.cpp"
    "fuzz_trace_write trace_write 4096 device/src/trace/LineTrace.cpp:LineTrace sim/TraceReader.cpp"
)
wanted=("$@")

bash scripts/deps.sh --fuzz
configure() {
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$1" -G Ninja -DZENTU_FUZZ=ON "${@:2}" >/dev/null
    cmake --build "$1" -j"$(nproc)" --target fuzz_targets >/dev/null
}
configure build-fuzz
configure build-fuzz-coverage -DZENTU_FUZZ_COVERAGE=ON

work=build-fuzz-coverage/runs
rows=()
total=0
for row in "${table[@]}"; do
    read -r target seeds max_len sources <<<"$row"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " =~ " $target " ]]; then
        continue
    fi
    dir=$work/$target
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/profiles"
    cp tests/fuzz/corpus/"$seeds"/* "$dir/corpus/"
    echo "$target: fuzzing for ${seconds}s" >&2
    status=clean
    build-fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -rss_limit_mb=2048 -dict=tests/fuzz/"$seeds".dict -print_final_stats=1 \
        -artifact_prefix="$dir/" "$dir/corpus" >"$dir/fuzz.log" 2>&1 || status=stopped
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)
    [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$dir/fuzz.log" | tail -1)
    edges=$(grep -o 'cov: [0-9]*' "$dir/fuzz.log" | tail -1 | cut -d' ' -f2)
    if [ "$status" = stopped ]; then
        for artifact in "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-*; do
            [ -e "$artifact" ] && status="FOUND $artifact" && break
        done
    fi

    # Each input of the corpus once, counted line by line.
    LLVM_PROFILE_FILE="$dir/profiles/%p.profraw" build-fuzz-coverage/tests/fuzz/"$target" \
        -runs=0 -timeout=10 "$dir/corpus" >"$dir/replay.log" 2>&1 || true
    llvm-profdata-14 merge -sparse "$dir"/profiles/*.profraw -o "$dir/merged.profdata"
    binary=build-fuzz-coverage/tests/fuzz/$target
    profile=$dir/merged.profdata
    files=() parts=()
    for source in $sources; do
        case "$source" in
        *:*) parts+=("$source") ;;
        *) files+=("$source") ;;
        esac
    done
    covered=0 lines=0
    if [ ${#files[@]} -gt 0 ]; then
        # The TOTAL row over these files: its lines, then the lines missed.
        read -r l m < <(llvm-cov-14 report "$binary" -instr-profile="$profile" "${files[@]}" |
            awk '$1 == "TOTAL" { print $8, $9 }')
        covered=$((covered + l - m))
        lines=$((lines + l))
    fi
    for part in "${parts[@]}"; do
        # Only these functions of the file are under test: their own counted lines.
        read -r c l < <(llvm-cov-14 show "$binary" -instr-profile="$profile" \
            -name-regex="${part#*:}" "${part%%:*}" |
            awk -F'|' '$1 ~ /^ *[0-9]+ *$/ && $2 ~ /[0-9]/ { n++; if ($2 !~ /^ *0 *$/) c++ }
                       END { print c + 0, n + 0 }')
        covered=$((covered + c))
        lines=$((lines + l))
    done
    corpus=$(find "$dir/corpus" -type f | wc -l)
    total=$((total + execs))
    rows+=("$(printf '%-16s %12s %7s %7s %11s %5s%%  %s' "$target" "$execs" "$edges" "$corpus" \
        "$covered/$lines" "$((lines ? 100 * covered / lines : 0))" "$status")")
done

printf '%-16s %12s %7s %7s %11s %6s  %s\n' target executions edges corpus lines '' result
printf '%s\n' "${rows[@]}"
printf '%-16s %12s\n' all "$total"
