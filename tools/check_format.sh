#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format's layout.
#   check_format.sh [ROOT]      check
#   check_format.sh --fix ROOT  rewrite the files in place
set -euo pipefail
fix=0
if [ "${1:-}" = --fix ]; then fix=1; shift; fi
cd "${1:-$(dirname "$0")/..}"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^fuzz/corpus/' | grep -v '/fixtures/')
if [ $fix = 1 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if clang-format --dry-run -Werror "${files[@]}" 2>/tmp/check_format.$$; then
  echo "format: ${#files[@]} files match .clang-format"
  rm -f /tmp/check_format.$$
else
  grep -o '^[^:]*:[0-9]*' /tmp/check_format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  rm -f /tmp/check_format.$$
  echo "run: bash tools/check_format.sh --fix ."
  exit 1
fi
