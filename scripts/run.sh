#!/usr/bin/env bash
# Builds the bench and runs it against a simulated device registered as COM6.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found. On a machine without one, run the bench under a virtual display:" >&2
    echo "    bash scripts/deps.sh --run && xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi

bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)" --target zentu-bench zentu-sim

# The simulator removes its registration when it ends, so stop it with the bench.
# Each event is a notice that waits for its OK: one a minute leaves time to
# read it and to try the buttons in between.
demo_seconds=60
coproc SIM { exec build/sim/zentu-sim --port COM6 --demo=$demo_seconds; }
sim_pid=$SIM_PID
trap 'kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 ready <&"${SIM[0]}" || [[ $ready != ready* ]]; then
    echo "The simulator did not start (is another one already registered as COM6?)." >&2
    exit 1
fi
echo "Simulator: $ready, a demo event every $demo_seconds s"

build/app/zentu-bench
