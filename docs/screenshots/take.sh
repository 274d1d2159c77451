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

source docs/screenshots/display.sh 1920x1080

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
