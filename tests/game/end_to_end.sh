#!/usr/bin/env bash
# Plays the real game with real X input events: starts the built program in a
# scratch copy of its directory, clicks squares where they are drawn, presses
# Space, F1 and Escape, then checks the exit code, the log and the saved
# position line by line, and reads pixels of a screenshot taken during play.
# Usage: end_to_end.sh <bin dir>   (needs an X display, xdotool, imagemagick)
set -euo pipefail

BIN=$(cd "$1" && pwd)
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }

WORK=$(mktemp -d /tmp/tavlor_e2e.XXXXXX)
KEEP=${KEEP_E2E:-0}
cleanup() { [ "$KEEP" = 1 ] || rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "(scratch directory: $WORK)"; KEEP=1; exit 1; }

# The program and everything it loads, without the test and bench programs
# and without the player's own saved game.
(cd "$BIN" && find . -path ./DATA/Save.dat -prune -o -type f ! -name 'test_*' ! -name 'bench_*' ! -name '*.log' -print) |
  while read -r f; do mkdir -p "$WORK/$(dirname "$f")"; cp "$BIN/$f" "$WORK/$f"; done
[ -x "$WORK/Tavlor" ] || fail "no Tavlor in $BIN"
[ -f "$WORK/DATA/Start.dat" ] || fail "no DATA/Start.dat in $BIN"
cp "$WORK/DATA/Start.dat" "$WORK/DATA/Save.dat"

# Where the centre of board cell (column, row) is drawn in the 1024 x 768
# window: camera 70 units above the board looking straight down, horizontal
# field of view 90 degrees; the scene is drawn at the render buffer's aspect
# (1280 / 1024) and shown over the whole window.
ASPECT=${TAVLOR_DRAW_ASPECT:-1.25}
cell_px() {  # column row [dx dz] -> "x y"
  awk -v c="$1" -v r="$2" -v dx="${3:-0}" -v dz="${4:-0}" -v a="$ASPECT" 'BEGIN {
    X = c * 10 - 45 + dx; Z = r * 10 - 45 + dz; d = 70 - 0.3
    printf "%d %d\n", 512 + X / d * 512 + 0.5, 384 - Z / d * a * 384 + 0.5 }'
}

GAME_PID=
WID=
start_game() {  # [arguments of the game]
  rm -f "$WORK/Tavlor.log"
  (cd "$WORK" && exec ./Tavlor "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt") &
  GAME_PID=$!
  WID=
  for _ in $(seq 1 240); do
    WID=$(xdotool search --name '^Tavlor v0\.1$' 2>>"$WORK/xdotool.txt" | head -n1 || true)
    [ -n "$WID" ] || WID=$(xdotool search --pid "$GAME_PID" 2>>"$WORK/xdotool.txt" | head -n1 || true)
    [ -n "$WID" ] && break
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended during start-up: $(cat "$WORK/stderr.txt")"
    sleep 0.5
  done
  [ -n "$WID" ] || fail "no game window ($(tail -n3 "$WORK/xdotool.txt" 2>/dev/null))"
  # The last start-up lines (33 of 91 spaces) are written just before the
  # loop starts; then let the first frames build their shaders and shadow maps.
  for _ in $(seq 1 240); do
    [ "$(tr -d '\r' <"$WORK/Tavlor.log" 2>/dev/null | grep -c '^ \{91\}$')" -ge 33 ] && break
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended during start-up: $(cat "$WORK/stderr.txt")"
    sleep 0.5
  done
  sleep "${TAVLOR_START_WAIT:-5}"
  xdotool windowfocus "$WID" 2>/dev/null || true
}

click_cell() {  # column row [dx dz]: world offset from the cell's centre
  read -r x y < <(cell_px "$1" "$2" "${3:-0}" "${4:-0}")
  xdotool mousemove --window "$WID" "$x" "$y"
  sleep 0.4
  xdotool click 1
  sleep "${TAVLOR_CLICK_WAIT:-2}"
}
move() { click_cell "$1" "$2"; click_cell "$3" "$4"; }
key() { xdotool windowfocus "$WID" 2>/dev/null || true; xdotool key "$1"; sleep "${TAVLOR_CLICK_WAIT:-2}"; }

quit_game() {
  key Escape
  local code=0
  for _ in $(seq 1 60); do kill -0 "$GAME_PID" 2>/dev/null || break; sleep 0.5; done
  kill -0 "$GAME_PID" 2>/dev/null && { kill "$GAME_PID"; fail "the game did not end on Escape"; }
  wait "$GAME_PID" || code=$?
  [ "$code" = 0 ] || fail "exit code $code: $(cat "$WORK/stderr.txt")"
}

# Average colour of a 5 x 5 patch: "r g b" in 0..255.
pixel() {  # image x y
  convert "$1" -crop "5x5+$(($2 - 2))+$(($3 - 2))" +repage -resize '1x1!' \
    -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]' info:
}
luma() { read -r r g b <<<"$1"; echo $(((r * 30 + g * 59 + b * 11) / 100)); }
cell_pixel() {  # image column row [dx dz]
  read -r x y < <(cell_px "$2" "$3" "${4:-0}" "${5:-0}")
  pixel "$1" "$x" "$y"
}

# The start file with some pieces moved: expected_save <dran> "x y team:newx newy newexist" ...
expected_save() {
  local dran=$1; shift
  awk -v dran="$dran" -v edits="$*" '
    BEGIN { n = split(edits, e, ","); for (i = 1; i <= n; i++) { split(e[i], kv, ":"); want[kv[1]] = kv[2] } }
    { sub(/\r$/, ""); line[NR] = $0 }
    END {
      for (k = 0; k < 32; k++) {
        b = 6 * k; key = line[b + 2] " " line[b + 3] " " line[b + 4]
        if (key in want) { split(want[key], v, " "); line[b + 2] = v[1]; line[b + 3] = v[2]; line[b + 5] = v[3] }
      }
      line[193] = dran
      for (i = 1; i <= 193; i++) printf "%s\r\n", line[i]
    }' "$WORK/DATA/Start.dat"
}
check_save() {  # expected file
  if ! cmp -s "$1" "$WORK/DATA/Save.dat"; then
    diff <(tr -d '\r' <"$1") <(tr -d '\r' <"$WORK/DATA/Save.dat") | head -20
    fail "saved position differs from the expected one"
  fi
}

# ---- Run 1: two-square advance, a reply, a capture, a refused move, undo.
start_game
move 5 2 5 4   # light pawn two squares forward
# The dark pawn is picked near its square's edge towards the board's centre,
# where a pick in the window's own aspect would land on the next row.
click_cell 4 7 0 -4.2
click_cell 4 5 # dark pawn two squares forward
move 5 4 4 5   # light pawn captures
move 1 8 1 5   # dark rook through its own pawn: refused
key space      # takes back the capture
sleep 3        # the glide brings the pawns back
import -window "$WID" "$WORK/shot.png" || fail "no screenshot"
quit_game

grep -q 'Identifier .AppLogMode. not found. Continuing...' "$WORK/Tavlor.log" || fail "start-up line missing from the log"
tr -d '\r' <"$WORK/Tavlor.log" | grep -A2 '^FPS average: [0-9]\+ \{77\}$' >"$WORK/fps.txt" || fail "no FPS average line in the game log"
[ "$(sed -n 2p "$WORK/fps.txt")" = ".$(printf '%77s' '')" ] || fail "FPS average not followed by the closing lines"
fps=$(sed -n 's/^FPS average: \([0-9]*\).*/\1/p' "$WORK/fps.txt" | head -n1)
[ "$fps" -ge 1 ] || fail "FPS average is $fps"
[ "$(tr -d '\r' <"$WORK/Tavlor.log" | grep -c '^ \{93\}$')" = 7 ] || fail "start-up lines of 93 spaces"
[ "$(tr -d '\r' <"$WORK/Tavlor.log" | grep -c '^ \{91\}$')" = 33 ] || fail "start-up lines of 91 spaces"

expected_save 1 "5 2 1:5 4 1,4 7 2:4 5 1" >"$WORK/expected1.dat"
check_save "$WORK/expected1.dat"

# Pixels of the screenshot: both square colours, pieces on their squares,
# a piece's shadow on its own square.
light=$(cell_pixel "$WORK/shot.png" 7 4)   # empty light square
dark=$(cell_pixel "$WORK/shot.png" 7 5)    # empty dark square
read -r dr dg db <<<"$dark"
[ "$(luma "$light")" -gt "$(( $(luma "$dark") + 20 ))" ] || fail "light square ($light) not lighter than dark square ($dark)"
[ "$dr" -gt "$db" ] || fail "dark square ($dark) is not brown"
for cell in "5 4" "4 5" "1 1" "8 8" "2 7"; do
  read -r c r <<<"$cell"
  # Compare with a corner of the same square on the side of the board's
  # centre, which the piece (drawn leaning outwards) does not cover.
  ox=$([ "$c" -le 4 ] && echo 3.8 || echo -3.8); oz=$([ "$r" -le 4 ] && echo 3.8 || echo -3.8)
  here=$(cell_pixel "$WORK/shot.png" "$c" "$r")
  empty=$(cell_pixel "$WORK/shot.png" "$c" "$r" "$ox" "$oz")
  diffsum=$(awk -v a="$here" -v b="$empty" 'BEGIN { split(a, x, " "); split(b, y, " ");
    s = 0; for (i = 1; i <= 3; i++) s += (x[i] > y[i] ? x[i] - y[i] : y[i] - x[i]); print s }')
  [ "$diffsum" -gt 40 ] || fail "no piece drawn on cell $c,$r ($here vs square $empty)"
done
# The light pawn on e4: one corner of its square lies in its shadow.
corners=""
for d in "3.8 3.8" "-3.8 3.8" "3.8 -3.8" "-3.8 -3.8"; do
  read -r dx dz <<<"$d"
  corners="$corners $(luma "$(cell_pixel "$WORK/shot.png" 5 4 "$dx" "$dz")")"
done
read -r min max < <(awk '{ lo = $1; hi = $1; for (i = 2; i <= NF; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i } print lo, hi }' <<<"$corners")
[ $((min * 100)) -lt $((max * 80)) ] || fail "no shadow next to the pawn on e4 (corner lumas:$corners)"

# ---- Run 2: the saved position is back: the capture works again.
start_game
move 5 4 4 5
quit_game
expected_save 2 "5 2 1:4 5 1,4 7 2:0 0 0" >"$WORK/expected2.dat"
check_save "$WORK/expected2.dat"

# ---- Run 3: F1 sets up the start position, with the light side to move.
# A piece chosen before F1 or Space is forgotten: the next click on an empty
# square moves nothing and keeps the side to move.
start_game
click_cell 3 7 0 -4.2  # dark pawn chosen (dark to move)
key F1
click_cell 3 5         # empty square
move 5 2 5 4           # light pawn two squares forward
click_cell 4 7 0 -4.2  # dark pawn chosen
key space              # takes the advance back
click_cell 4 5         # empty square
quit_game
expected_save 1 "" >"$WORK/expected3.dat"
check_save "$WORK/expected3.dat"

# ---- A model that cannot be loaded stops the game with a clear error, and
# a damaged saved game is reported and replaced by the start position.
mv "$WORK/GFX/Turm2.gmf" "$WORK/GFX/Turm2.gmf.away"
code=0
(cd "$WORK" && timeout 120 ./Tavlor >"$WORK/stdout.txt" 2>"$WORK/stderr.txt") || code=$?
[ "$code" = 255 ] || fail "a missing model gave exit code $code"
grep -q 'Failed to load model "GFX.Turm2.gmf"' "$WORK/stderr.txt" || fail "no clear message for the missing model: $(cat "$WORK/stderr.txt")"
mv "$WORK/GFX/Turm2.gmf.away" "$WORK/GFX/Turm2.gmf"

head -c 1000 "$WORK/DATA/Start.dat" >"$WORK/DATA/Save.dat"
start_game
grep -q "Saved game .DATA.Save.dat. is damaged" "$WORK/Tavlor.log" || fail "the damaged saved game was not reported"
quit_game
check_save "$WORK/expected3.dat"

# ---- Against the computer: it answers by clicks, Space takes back its move
# and the player's, and the record follows the position.
moves_file() { tr -d '\r' <"$WORK/DATA/Moves.txt" 2>/dev/null || true; }
wait_moves() {  # count: until the record holds that many moves
  for _ in $(seq 1 120); do
    [ "$(moves_file | wc -l)" -ge "$1" ] && return 0
    sleep 0.5
  done
  fail "the record never reached $1 moves: $(moves_file | tr '\n' ' ')"
}
square_edit() {  # "e7e5" team -> "x y team:x y 1" for expected_save
  local m=$1 team=$2 cols=abcdefgh
  local sx=$(($(expr index "$cols" "${m:0:1}"))) tx=$(($(expr index "$cols" "${m:2:1}")))
  echo "$sx ${m:1:1} $team:$tx ${m:3:1} 1"
}
cp "$WORK/DATA/Start.dat" "$WORK/DATA/Save.dat"
rm -f "$WORK/DATA/Moves.txt"
start_game --computer black --think-ms 200
move 5 2 5 4   # e2e4; black answers
wait_moves 2
move 7 1 6 3   # g1f3: f3 cannot be taken or blocked by black's first move
wait_moves 4
reply=$(moves_file | sed -n 2p)
grep -q "The computer (black) plays $reply" "$WORK/Tavlor.log" || fail "black's move $reply is not in the log"
key space      # takes back black's second move and g1f3
[ "$(moves_file)" = "$(printf 'e2e4\n%s' "$reply")" ] || fail "record after Space: $(moves_file | tr '\n' ' ')"
quit_game
[[ "$reply" =~ ^[a-h]7[a-h][56]$|^[bg]8[a-h]6$ ]] || fail "black's first move $reply is no opening move"
expected_save 1 "5 2 1:5 4 1,$(square_edit "$reply" 2)" >"$WORK/expected4.dat"
check_save "$WORK/expected4.dat"

# The record is read back; key C hands black to the computer, which thinks
# for a minute a move: Escape still quits at once, with the position saved.
start_game --think-ms 60000
move 7 1 6 3
key c
quit_game
grep -q "The computer plays black" "$WORK/Tavlor.log" || fail "key C did not hand black to the computer"
[ "$(moves_file)" = "$(printf 'e2e4\n%s\ng1f3' "$reply")" ] || fail "record after the second run: $(moves_file | tr '\n' ' ')"
expected_save 2 "5 2 1:5 4 1,$(square_edit "$reply" 2),7 1 1:6 3 1" >"$WORK/expected5.dat"
check_save "$WORK/expected5.dat"

echo "end-to-end: ok (FPS average $fps)"
