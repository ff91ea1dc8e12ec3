#!/usr/bin/env bash
# Runs the script player on small scripts and checks each exit status and,
# where given, a line of its standard error.
set -u
vtplay=$1
dir=$(dirname "$0")/player
fail=0
# script | arguments | status | text expected on stderr
while IFS='|' read -r script args status text; do
  [ -z "$script" ] && continue
  err=$(mktemp)
  # shellcheck disable=SC2086
  "$vtplay" --headless --frames 3 "$dir/$script" $args >/dev/null 2>"$err"
  got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL $script: status $got, expected $status"; cat "$err"; fail=1
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$err"; then
    echo "FAIL $script: stderr lacks \"$text\""; cat "$err"; fail=1
  else
    echo "ok   $script ($got)"
  fi
  rm -f "$err"
done <<'CASES'
exit_code.lua||7|
error.lua||1|error.lua:2: Value at index (1) is not an object.
sandbox.lua|hello 2.5|0|
endless.lua||0|
fatal_log.lua||5|
missing.lua||1|missing.lua: cannot open the script
CASES
exit $fail
