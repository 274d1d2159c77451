#!/usr/bin/env bash
# Fails when a source of the programs that read the records spells one of the
# records' words itself: an SQL literal of a step's outcome, a run's status,
# its line or where its serial came from ('pass', 'refused', 'device'), one
# compared with by hand (== u"aborted"), or a note of the engine's ("no
# answer"). runner/model names each once; the
# schema's checks and the statements are made from those names. Comments are
# left out; tests and docs spell the words as they like.
#   scripts/vocabulary-check.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

words="'(pass|fail|error|incomplete|complete|aborted|interrupted|refused|device|simulator|replay|label)'"
compared='u"(pass|fail|error|incomplete|complete|aborted|interrupted|refused|simulator|replay)"'
notes='"(no answer|line dead|not a number|not a dotted version|stopped at its first failure)"'
bad=0
while IFS= read -r hit; do
    file=${hit%%:*} rest=${hit#*:}
    number=${rest%%:*} code=${rest#*:}
    code=${code%%//*} # the line's code, its comment gone
    if [[ $code =~ $words || $code =~ $compared || $code =~ $notes ]]; then
        echo "$file:$number: spells ${BASH_REMATCH[0]} itself; use its name in runner/model" >&2
        bad=1
    fi
done < <(grep -rnE --include='*.cpp' --include='*.h' -e "$words" -e "$compared" -e "$notes" \
    runner cli station board | grep -v '^runner/model/' || true)
[ "$bad" = 0 ] && echo "vocabulary-check: every record word is named once"
exit "$bad"
