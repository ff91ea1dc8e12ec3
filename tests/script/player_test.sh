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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expect() {  # name, status wanted, status got, stderr file
  if [ "$3" != "$2" ]; then
    echo "FAIL $1: status $3, expected $2"; cat "$4"; fail=1
  else
    echo "ok   $1 ($3)"
  fi
}

# A game folder with capitals, blanks and a non-ASCII letter, run as a folder
# and as its main.lua, from a working directory of its own.
game="$tmp/My Game é"
mkdir -p "$game" "$tmp/cwd"
cp -R "$dir/game/." "$game/"
echo 'cwd = 1' > "$tmp/cwd/cwd_only.lua"
for target in "$game" "$game/main.lua"; do
  rm -f "$game/Shot.png"
  (cd "$tmp/cwd" && "$vtplay" --headless --frames 3 "$target" >"$tmp/out" 2>&1)
  status=$?
  expect "game $(basename "$target")" 0 $status "$tmp/out"
  [ -f "$game/Shot.png" ] || { echo "FAIL game: Shot.png not written beside main.lua"; fail=1; }
  [ -e "$tmp/escape.png" ] && { echo "FAIL game: a file was written outside its folder"; fail=1; }
done

# --help lists every option the player reads.
"$vtplay" --help >"$tmp/help" 2>&1
expect "--help" 0 $? "$tmp/help"
for option in $(grep -o 'strcmp(argv\[i\], "--[a-z-]*")' "$dir/../../../tools/vtplay/main.cpp" | grep -o -- '--[a-z-]*'); do
  grep -qF -- "$option" "$tmp/help" || { echo "FAIL --help does not list $option"; fail=1; }
done

# A frame that never ends is stopped by the instruction budget.
timeout 60 "$vtplay" --headless --max-instructions 1000000 "$dir/budget.lua" >/dev/null 2>"$tmp/err"
expect "budget" 1 $? "$tmp/err"
grep -q "ran past its budget" "$tmp/err" || { echo "FAIL budget: no budget error"; cat "$tmp/err"; fail=1; }

# A FIFO given as the script is refused at once, not waited on.
mkfifo "$tmp/pipe.lua"
timeout 20 "$vtplay" --headless "$tmp/pipe.lua" >/dev/null 2>"$tmp/err"
expect "fifo script" 1 $? "$tmp/err"

# SIGINT and SIGTERM end a run cleanly, inside a frame or inside a script
# that never returns to the player: the end-of-run work (the screenshot) is
# done and the status tells the signal.
for case in "INT frames.lua 130" "TERM spin.lua 143" "TERM frames.lua 143"; do
  set -- $case
  rm -f "$tmp/shot.png" "$tmp/out"
  "$vtplay" --headless --screenshot "$tmp/shot.png" "$dir/$2" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 100); do grep -q ready "$tmp/out" 2>/dev/null && break; sleep 0.2; done
  sleep 0.5
  kill -"$1" $pid
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
  if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid; echo "FAIL SIG$1 $2: still running"; fail=1
  fi
  wait $pid
  status=$?
  # A script that never flipped has no frame for the screenshot; the
  # signal's status stays.
  expect "SIG$1 $2" "$3" $status "$tmp/err"
  if [ "$2" = frames.lua ] && [ ! -f "$tmp/shot.png" ]; then
    echo "FAIL SIG$1 $2: the end of the run was skipped (no screenshot)"; fail=1
  fi
done
exit $fail
