#!/usr/bin/env bash
# Installs the npm TAP reader that the report tests feed, at a pinned version,
# into DIR (the build tree's tools). Without npm or its registry it says so and
# leaves the tests that need it to skip.
#   scripts/tap-parser.sh DIR
set -uo pipefail

# 17 is the last major that runs on Debian 12's Node.js 18.
version=17.0.0
dir=${1:?usage: tap-parser.sh DIR}

installed=$(node -p "require('$dir/node_modules/tap-parser/package.json').version" 2>/dev/null)
[ "$installed" = "$version" ] && exit 0
if ! command -v npm >/dev/null; then
    echo "tap-parser.sh: no npm: the tap-parser rows will skip"
    exit 0
fi
mkdir -p "$dir"
if ! npm install --prefix "$dir" --no-audit --no-fund --loglevel=error \
    --fetch-retries=1 --fetch-timeout=30000 "tap-parser@$version"; then
    echo "tap-parser.sh: tap-parser@$version could not be installed: its rows will skip"
fi
exit 0
