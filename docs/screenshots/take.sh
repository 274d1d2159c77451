#!/usr/bin/env bash
# Takes the screenshots in this folder again: the bench at its designed size
# under a virtual display, on zentu-sim registered as COM6, before and after
# connecting and asking the device for everything the window shows.
#
#   bash docs/screenshots/take.sh [BUILD_DIR] [OUT_DIR]
#
# Needs Xvfb, xdotool and ImageMagick's import
# (apt-get install xvfb xdotool imagemagick), and a build of zentu-bench and
# zentu-sim in BUILD_DIR (build by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-docs/screenshots}

for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing: apt-get install xvfb xdotool imagemagick" >&2
        exit 1
    }
done

# A registration directory of our own, so a simulator already running as COM6
# elsewhere is neither in the way nor the one we show.
ZENTU_PORT_DIR=$(mktemp -d)
export ZENTU_PORT_DIR
pids=()
finish() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait
    rm -rf "$ZENTU_PORT_DIR"
}
trap finish EXIT

# A display of our own, on a free number; no window manager, so the window
# is its client area and nothing else.
numberfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$numberfile" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$numberfile")
export DISPLAY
rm -f "$numberfile"

coproc SIM { exec "$build/sim/zentu-sim" --port COM6 2>/dev/null; }
pids+=("$SIM_PID")
read -r -t 10 ready <&"${SIM[0]}"
[[ $ready == ready* ]] || {
    echo "the simulator did not start: $ready" >&2
    exit 1
}

"$build/app/zentu-bench" 2>/dev/null &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Aplicação Teste ZENTU$' | head -n 1)

# Shows the window as it is now, once Qt has painted what the last step changed.
shoot() {
    xdotool mousemove 0 0
    sleep 0.5
    import -window "$window" "$out/$1"
}

# Clicks at a point of the window, in its designed coordinates.
click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

shoot before-connect.png
click 152 60  # Conectar
click 296 52  # Versão Firmware?
click 485 52  # Check
click 69 188  # Conectado?
click 205 188 # No Gancho?
click 377 188 # getId
click 133 308 # getRXLevel
click 341 308 # getRXMode
click 524 170 # Comando:
xdotool type --delay 50 AT
click 516 204 # Envia
shoot after-connect.png
echo "$out/before-connect.png $out/after-connect.png"
