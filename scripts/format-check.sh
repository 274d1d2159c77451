#!/usr/bin/env bash
# Fails when a C or C++ file in the tree is not as .clang-format lays it out.
# clang-format -i on the files it names puts them right.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --format
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format-check: every file is formatted"
