#!/usr/bin/env bash
# Fails when a program or library under the given directories carries an empty
# or relative entry in its RPATH or RUNPATH: the loader reads those against the
# directory a program is started in, so whatever lies there would be loaded.
# Absolute entries and $ORIGIN ones pass. Names each file and entry.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: runpath-check.sh DIR..." >&2; exit 2; }

bad=0
checked=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    while read -r tag path; do
        # The ':' appended ends the last entry, so a trailing empty one counts.
        IFS=: read -r -a entries <<<"$path:"
        declare -A seen=()
        for entry in "${entries[@]}"; do
            [ -z "${seen["x$entry"]:-}" ] || continue
            seen["x$entry"]=1
            case $entry in
            /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *)
                echo "$file: $tag entry '$entry' is ${entry:+relative}${entry:-empty}, read against the current directory" >&2
                bad=1
                ;;
            esac
        done
        unset seen
    done < <(readelf -d "$file" 2>/dev/null |
        sed -n 's/.*(\(RPATH\|RUNPATH\)).*: \[\(.*\)\]$/\1 \2/p')
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

[ "$checked" -gt 0 ] || { echo "runpath-check: no program or library under $*" >&2; exit 1; }
[ "$bad" -eq 0 ] || exit 1
echo "runpath-check: $checked programs and libraries, every search path absolute or \$ORIGIN"
