#!/usr/bin/env bash
# Soak of the real game: starts the built program in a scratch copy of its
# directory, presses F1 and Space (a move is made before each Space, so undo
# remakes pieces) for a fixed time, and samples the game's resident memory.
# Prints the resident memory at the start, after the warm-up (the first
# minute of presses), at the end, the growth after the warm-up and the
# growth per key press. The reference is the same run with no key presses
# (the game idling for the same time), sampled the same way.
# Usage: soak.sh <bin dir> [seconds, default 300]   (needs an X display and xdotool)
set -euo pipefail
BIN=$(cd "$1" && pwd)
SECS=${2:-300}
WARM=${SOAK_WARMUP:-60}
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }
command -v xdotool >/dev/null || { echo "missing xdotool"; exit 1; }

WORK=$(mktemp -d /tmp/tavlor_soak.XXXXXX)
GAME_PID=
cleanup() {
  [ -n "$GAME_PID" ] && kill "$GAME_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
(cd "$BIN" && find . -path ./DATA/Save.dat -prune -o -type f ! -name 'test_*' ! -name 'bench_*' ! -name '*.log' -print) |
  while read -r f; do mkdir -p "$WORK/$(dirname "$f")"; cp "$BIN/$f" "$WORK/$f"; done

# The centre of board cell (column, row) in the 1024 x 768 window (as the
# end-to-end test computes it).
cell_px() {
  awk -v c="$1" -v r="$2" 'BEGIN { X = c * 10 - 45; Z = r * 10 - 45; d = 70 - 0.3
    printf "%d %d\n", 512 + X / d * 512 + 0.5, 384 - Z / d * 1.25 * 384 + 0.5 }'
}
click_cell() {
  local x y
  read -r x y < <(cell_px "$1" "$2")
  xdotool mousemove --window "$3" "$x" "$y" 2>/dev/null || true
  xdotool click 1 2>/dev/null || true
  sleep 0.2
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# One run: prints "start warm end presses".
run() {
  local press=$1 wid="" presses=0
  cp "$WORK/DATA/Start.dat" "$WORK/DATA/Save.dat"
  (cd "$WORK" && exec ./Tavlor >/dev/null 2>&1) &
  GAME_PID=$!
  for _ in $(seq 1 240); do
    wid=$(xdotool search --pid "$GAME_PID" 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  [ -n "$wid" ] || { echo "no game window" >&2; exit 1; }
  sleep 10  # the first frames build shaders and shadow maps
  local start warm end t0
  start=$(rss_kb "$GAME_PID")
  t0=$SECONDS
  warm=""
  while [ $((SECONDS - t0)) -lt "$SECS" ]; do
    if [ -z "$warm" ] && [ $((SECONDS - t0)) -ge "$WARM" ]; then
      warm=$(rss_kb "$GAME_PID")
      presses=0
    fi
    if [ "$press" = 1 ]; then
      # Real key events to the focused window (events sent to a window are
      # ignored by the game's input layer).
      xdotool windowfocus "$wid" 2>/dev/null || true
      xdotool key F1 2>/dev/null || true
      sleep 0.2
      click_cell 5 2 "$wid"  # light pawn two squares forward...
      click_cell 5 4 "$wid"
      sleep 1                # ...glides there...
      xdotool key space 2>/dev/null || true  # ...and is taken back
      presses=$((presses + 2))
    fi
    sleep 0.15
  done
  end=$(rss_kb "$GAME_PID")
  kill "$GAME_PID"
  wait "$GAME_PID" 2>/dev/null || true
  GAME_PID=
  echo "$start $warm $end $presses"
}

report() {
  local name=$1 start=$2 warm=$3 end=$4 presses=$5
  awk -v n="$name" -v s="$start" -v w="$warm" -v e="$end" -v p="$presses" 'BEGIN {
    printf "%s: resident %.1f MB at start, %.1f MB after warm-up, %.1f MB at end; growth after warm-up %.3f%%",
      n, s / 1024, w / 1024, e / 1024, 100 * (e - w) / w
    if (p > 0) printf ", %.1f bytes per key press (%d presses)", (e - w) * 1024 / p, p
    printf "\n" }'
}

read -r s w e p < <(run 1)
report "F1 and Space" "$s" "$w" "$e" "$p"
read -r s w e p < <(run 0)
report "idle reference" "$s" "$w" "$e" "$p"
