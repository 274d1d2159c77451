#!/usr/bin/env bash
# Takes the station's screenshots in this folder again: zentu-station at
# 1280x800 under a virtual display, on two simulated fixtures, one unit that
# passes and one whose firmware is too old; one whose unit is silent (ERRO);
# the operator's questions on two fixtures; and eight fixtures, results and
# questions among them, to show the grid stays readable.
#
#   bash docs/screenshots/take-station.sh [BUILD_DIR] [OUT_DIR]
#
# Needs Xvfb, xdotool and ImageMagick's import, and a build in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-docs/screenshots}

source docs/screenshots/display.sh 1280x800
work=$(mktemp -d)
trap 'finish; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/zentu-station"

# One simulator a fixture, kept running on a FIFO's open end.
sim() {
    mkfifo "$work/$1.in"
    "$build/sim/zentu-sim" --port "$1" "${@:2}" <"$work/$1.in" >/dev/null 2>&1 &
    pids+=($!)
    exec {fd}>"$work/$1.in"
    for _ in $(seq 100); do
        [ -e "$ZENTU_PORT_DIR/$1" ] && return
        sleep 0.1
    done
    echo "the simulator $1 did not start" >&2
    exit 1
}

cat >"$work/final.zs" <<'SCRIPT'
# Verificação final
getVersionInfo >= 2.1.0
getId == 001
getRXLevel in 3..5
testCom AT == OK
sleep 300
SCRIPT
cat >"$work/operator.zs" <<'SCRIPT'
# Verificação com o operador
getVersionInfo
prompt O LED da linha está verde?
ask Tensão em TP3 (V) in 4.5..6
SCRIPT

# A station of count fixtures running script (final.zs by default); its window's id.
station() {
    {
        printf '[station]\nname = Linha 3 posto A\nscript = %s\ndb = %s\n' \
            "$work/${2:-final.zs}" "$work/records.db"
        printf 'serial_pattern = "^SN-\\\\d{6}$"\n'
        for i in $(seq "$1"); do
            printf '[fixture%d]\nport = F%d\nname = Berço %d\n' "$i" "$i" "$i"
        done
    } >"$XDG_CONFIG_HOME/zentu-station/station.conf"
    open_station
}

# zentu-station on the station file written last; its window's id.
open_station() {
    QT_QPA_PLATFORM=xcb "$build/runner/zentu-station" --operator "Ana Souza" 2>/dev/null &
    station_pid=$!
    pids+=($station_pid)
    window=$(xdotool search --sync --onlyvisible --name '^Estação Linha' | head -n 1)
    xdotool windowfocus --sync "$window"
}

close_station() {
    kill "$station_pid"
    wait "$station_pid" || true
}

scan() {
    xdotool type --delay 20 "$1"
    xdotool key Return
}

shoot() {
    xdotool mousemove 1279 799
    sleep 0.5
    import -window "$window" "$out/$1"
}

sim F1
sim F2 --firmware 2.0.3
station 2
scan SN-004211
scan SN-004212
sleep 3
shoot station-two-fixtures.png
close_station

# Two questions at once: the second fixture's prompt answered, its ask waits.
station 2 operator.zs
scan SN-004213
scan SN-004214
sleep 1
xdotool key alt+2 s
sleep 0.5
xdotool key alt+1
shoot station-prompt.png
close_station

# A unit that does not answer: ERRO, and what to do.
sim F3
echo "mute on" >&"$fd"
for i in 4 5 6 7 8; do sim "F$i"; done
# A station of F1 and the silent F3.
{
    printf '[station]\nname = Linha 3 posto A\nscript = %s\ndb = %s\n' "$work/final.zs" "$work/records.db"
    printf '[fixture1]\nport = F1\nname = Berço 1\n[fixture2]\nport = F3\nname = Berço 2\n'
} >"$XDG_CONFIG_HOME/zentu-station/station.conf"
open_station
scan SN-004216
scan SN-004217
sleep 4
shoot station-error.png
close_station

# Eight fixtures: results, and questions waiting among them; the next scan's
# panel marked.
station 8 operator.zs
for i in 1 2 3 4 5 6 7; do scan "SN-00430$i"; done
sleep 1.5
for i in 1 2 3; do xdotool key "alt+$i" s; sleep 0.3; done
sleep 1
shoot station-eight-fixtures.png
close_station

# The interlock: a unit that passed radio tested, one never tested there refused.
printf 'getId == 001\n' >"$work/radio.zs"
XDG_CONFIG_HOME=$work/none "$build/runner/zentu-run" --port F1=SN-004221 --station radio \
    --db "$work/records.db" "$work/radio.zs" >/dev/null
{
    printf '[station]\nname = Linha 3 posto A\nscript = %s\ndb = %s\n' "$work/final.zs" "$work/records.db"
    printf 'requires = radio.zs@radio\n'
    printf '[fixture1]\nport = F1\nname = Berço 1\n[fixture2]\nport = F4\nname = Berço 2\n'
} >"$XDG_CONFIG_HOME/zentu-station/station.conf"
open_station
scan SN-004221
scan SN-004222
sleep 3
shoot station-refused.png
echo "$out/station-two-fixtures.png $out/station-prompt.png $out/station-error.png" \
    "$out/station-eight-fixtures.png $out/station-refused.png"
