#!/usr/bin/env bash
# usage: readme-examples.sh README BUILD_DIR
# Runs the README's ```sh examples as written, in order, in one fresh shell:
# from a scratch directory that stands for the checkout's top (its build/ is
# BUILD_DIR), with a scratch HOME and nothing of this environment but PATH.
# Fails when one of their commands fails.
#
# Skipped, each named in the output:
# - an example that runs scripts/test.sh or scripts/package-check.sh: CI runs
#   both itself, as written, and the first is this very suite;
# - an example that needs root or installs packages (sudo, apt-get install,
#   adduser): it changes the machine;
# - an example that opens a window (scripts/run.sh, the bench, the station):
#   it needs a display and someone to close it.
# A line marked "# a second terminal" runs in the background with its input
# held open, as a terminal's is; the shell goes on once it says "ready", and
# the next such line, or the end, closes its input (Ctrl-D in that terminal).
set -euo pipefail
readme=$1 build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/top" "$scratch/home"
ln -s "$(realpath "$build")" "$scratch/top/build"

session=$scratch/session.sh
cat >"$session" <<'END'
set -e
terminal_pid=""
# second_terminal COMMAND...: as the user types it into a terminal of its own.
second_terminal() {
    end_second_terminal
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/terminal.XXXXXX")
    exec 9> >(exec "$@" >"$log" 2>&1)
    terminal_pid=$!
    until grep -q '^ready' "$log" || ! kill -0 "$terminal_pid" 2>/dev/null; do sleep 0.1; done
    grep -q '^ready' "$log" || { cat "$log" >&2; echo "the second terminal's command ended" >&2; exit 1; }
}
end_second_terminal() {
    [ -n "$terminal_pid" ] || return 0
    exec 9>&-
    wait "$terminal_pid" 2>/dev/null || true
    terminal_pid=""
}
END

count=0
skipped=0
block=""
in_block=false
while IFS= read -r line; do
    if ! $in_block; then
        [[ $line == '```sh' ]] && { in_block=true; block=""; }
        continue
    fi
    if [[ $line != '```' ]]; then
        block+=$line$'\n'
        continue
    fi
    in_block=false
    first=$(head -1 <<<"$block")
    reason=""
    if grep -qE 'scripts/(test|package-check)\.sh' <<<"$block"; then
        reason="CI runs it as written"
    elif grep -qE '(^|[;&|[:space:]])(sudo|adduser|apt-get install)([[:space:]]|$)' <<<"$block"; then
        reason="needs root"
    elif grep -qE 'scripts/run\.sh|zentu-(bench|station)([[:space:]]|$)' <<<"$block"; then
        reason="opens a window"
    fi
    if [ -n "$reason" ]; then
        echo "skipped ($reason): $first"
        skipped=$((skipped + 1))
        continue
    fi
    count=$((count + 1))
    echo "example $count: $first"
    {
        echo "echo '--- example $count: ${first//\'/}'"
        # A second terminal's line, to the helper that stands for it.
        sed -E 's/^(.*[^[:space:]])[[:space:]]+# a second terminal.*$/second_terminal \1/' <<<"$block"
        echo "end_second_terminal"
    } >>"$session"
done <"$readme"
$in_block && { echo "FAILED: the README ends inside a \`\`\`sh block" >&2; exit 1; }
[ "$count" -gt 0 ] || { echo "FAILED: no example to run in $readme" >&2; exit 1; }

cd "$scratch/top"
# The simulators register their ports in the scratch directory, beside no one's.
status=0
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch/home" LANG=C.UTF-8 \
    TMPDIR="$scratch" ZENTU_PORT_DIR="$scratch/ports" bash "$session" || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAILED: an example did not run as written (exit status $status); the session was:" >&2
    cat -n "$session" >&2
    exit 1
fi
echo "readme-examples: $count examples ran as written, $skipped skipped"
