# What take.sh and take-station.sh share, sourced by both: the tools, a
# private port directory, a virtual display of SIZE (WIDTHxHEIGHT) and the
# processes to end on exit (add each one's pid to pids).
#
#   source docs/screenshots/display.sh SIZE
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing: apt-get install xvfb xdotool imagemagick" >&2
        exit 1
    }
done

# A registration directory of our own, so a simulator already running under a
# name elsewhere is neither in the way nor the one we show. mktemp makes it
# its user's alone, as the simulator requires.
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
Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$numberfile" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$numberfile")
export DISPLAY
rm -f "$numberfile"
