# Sourced by the benchmark scripts, after they set $sim to zentu-sim: a working
# directory $work with a port directory of its own, removed at exit with every
# simulator started in it; require FILE... exits unless each is built;
# start_sim NAME starts a simulator on NAME and waits until it is ready.
require() { # FILE...
    for f in "$@"; do
        [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 2; }
    done
}

work=$(mktemp -d)
export ZENTU_PORT_DIR="$work/ports"
mkdir -m 700 "$ZENTU_PORT_DIR"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() { # NAME
    mkfifo "$work/$1.in"
    "$sim" --port "$1" <"$work/$1.in" >"$work/$1.out" 2>/dev/null &
    pids+=($!)
    exec {fd}>"$work/$1.in" # held open: end of input would end it
    until grep -q ready "$work/$1.out" 2>/dev/null; do sleep 0.05; done
}
