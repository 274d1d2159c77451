#!/usr/bin/env bash
# Builds the bench and runs it against a simulated device registered as COM6.
# With --station: the station's window on two simulated fixtures, COM6 and
# COM7, with a station file, a script and records of its own in a scratch
# directory, so that the user's own station file and ports stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
"") station=false ;;
--station) station=true ;;
*)
    echo "usage: run.sh [--station]" >&2
    exit 2
    ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found. On a machine without one, run it under a virtual display:" >&2
    echo "    bash scripts/deps.sh --run && xvfb-run -a bash scripts/run.sh $*" >&2
    exit 1
fi

bash scripts/deps.sh
cmake -S . -B build -G Ninja
if $station; then
    cmake --build build -j"$(nproc)" --target zentu-station zentu-worker zentu-sim
else
    cmake --build build -j"$(nproc)" --target zentu-bench zentu-sim
fi

# A simulator removes its registration when it ends, so they end with the
# window: each runs while its input, held open here, is.
sim_pids=()
stop_simulators() {
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${sim_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_simulators EXIT
# start_simulator NAME LOG [OPTION...]: registered as NAME, answers and log in LOG.
start_simulator() {
    local name=$1 log=$2 input
    shift 2
    exec {input}> >(exec build/sim/zentu-sim --port "$name" "$@" >"$log" 2>&1)
    sim_pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^ready' "$log" 2>/dev/null; then
            echo "Simulator: $(grep -m1 '^ready' "$log")"
            return
        fi
        kill -0 "${sim_pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    cat "$log" >&2
    echo "The simulator $name did not start (is another one already registered as $name?)." >&2
    exit 1
}

if ! $station; then
    # Each event is a notice that waits for its OK: one a minute leaves time to
    # read it and to try the buttons in between.
    demo_seconds=60
    start_simulator COM6 build/zentu-sim-COM6.log --demo=$demo_seconds
    echo "A demo event every $demo_seconds s"
    build/app/zentu-bench
    exit
fi

# The station's files, and the port names its simulators register, all in the
# scratch directory: nothing of the user's is read or written.
scratch=$(mktemp -d -t zentu-station.XXXXXX)
export ZENTU_PORT_DIR=$scratch/ports
station_file=$scratch/zentu-station/station.conf
mkdir -p "$(dirname "$station_file")"
cat >"$scratch/zentu-station/check.zs" <<'END'
# firmware, the operator's look at the line LED, a measurement
getVersionInfo >= 2.1.0
getId == 001
prompt O LED de linha acendeu?
ask Tensão em TP3 (V) in 4.5..5.5
testCom ATI ~ ^ZENTU
END
cat >"$station_file" <<'END'
[station]
name = Linha 3 posto A
script = check.zs
db = records.db
serial_pattern = "^SN-\\d{4}$"
[fixture1]
port = COM6
name = Berço 1
[fixture2]
port = COM7
name = Berço 2
END
start_simulator COM6 "$scratch/COM6.log"
start_simulator COM7 "$scratch/COM7.log"
echo "Station file, script and records in $scratch/zentu-station (left there)."
echo "Scan a label such as SN-0001 into a fixture's field and press Return."
# The scratch station file, never the user's own.
build/runner/zentu-station --station-file "$station_file"
