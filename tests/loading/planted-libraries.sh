#!/usr/bin/env bash
# usage: planted-libraries.sh ZENTU_RUN ZENTU_SIM CXX
# Plants a libZentu.so.1 and a libsqlite3.so.0 that leave a mark when loaded in
# a scratch directory, starts zentu-run there (--version, then a recorded run
# against the simulator) and fails if the loader took either, or so much as
# tried a file by a relative name.
set -euo pipefail
run=$1 sim=$2 cxx=$3

scratch=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

planted=(libZentu.so.1 libsqlite3.so.0)
cd "$scratch"
for lib in "${planted[@]}"; do
    printf '#include <cstdio>\n__attribute__((constructor)) static void planted() { std::fclose(std::fopen("%s", "w")); }\n' \
        "$scratch/$lib.loaded" | "$cxx" -x c++ -shared -fPIC -Wl,-soname,"$lib" -o "$lib" -
done

# Neither planted library loaded, and no file tried by a relative name.
check() {
    local what=$1 trace=$2
    for lib in "${planted[@]}"; do
        [ ! -e "$scratch/$lib.loaded" ] || fail "$what loaded the planted $lib"
    done
    if grep -E 'trying file=[^/]' "$trace" >&2; then
        fail "$what looked for a library in the directory it was started in"
    fi
    grep -q 'trying file=/' "$trace" || fail "$what left no loader trace in $trace"
    echo "$what: neither planted library taken, every file tried by an absolute path"
}

unset LD_LIBRARY_PATH
LD_DEBUG=libs LD_DEBUG_OUTPUT=$scratch/ld-version "$run" --version >/dev/null ||
    fail "zentu-run --version failed"
cat "$scratch"/ld-version.* >"$scratch/version.trace"
check "zentu-run --version" "$scratch/version.trace"

export ZENTU_PORT_DIR=$scratch/ports
coproc SIM { exec "$sim" --port PLANTED 2>"$scratch/sim.log"; }
sim_pid=$SIM_PID
if ! read -r -t 10 ready <&"${SIM[0]}" || [[ $ready != ready* ]]; then
    cat "$scratch/sim.log" >&2
    fail "the simulator did not start"
fi
printf 'getVersionInfo\ngetId == 001\n' >check.zs
status=0
LD_DEBUG=libs LD_DEBUG_OUTPUT=$scratch/ld-run "$run" --port PLANTED=SN-0001 --db records.db check.zs \
    >run.log 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat run.log >&2; fail "the run against the simulator ended with status $status"; }
cat "$scratch"/ld-run.* >"$scratch/run.trace"
# The worker's trace is there too: one file per process.
[ "$(ls "$scratch"/ld-run.* | wc -l)" -ge 2 ] || fail "no trace of the worker"
check "zentu-run and its worker against the simulator" "$scratch/run.trace"
