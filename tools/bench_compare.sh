#!/usr/bin/env bash
# Before and after: builds the frame benchmarks of another revision in a
# scratch worktree and runs them alternately with this checkout's, so that both
# meet the same load on a shared machine, then compares the game's pictures.
#   bash tools/bench_compare.sh REV [rounds] [frames]
# Defaults: 3 rounds, 200 game frames, 150 reference-scene frames. This
# checkout must be built (tools/dev.sh build). The worktree and its build stay
# in build-compare/ for the next comparison with the same revision.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
REV=${1:?usage: $0 REV [rounds] [frames]}
ROUNDS=${2:-3}
FRAMES=${3:-200}
AFTER=${BUILD_DIR:-$ROOT/build}/bin
SHA=$(git rev-parse --short "$REV^{commit}")
TREE=$ROOT/build-compare/$SHA
BEFORE=$TREE/build/bin

if [ ! -d "$TREE" ]; then
  git worktree add --detach "$TREE" "$SHA" >/dev/null
fi
extra=()
if command -v ccache >/dev/null; then
  extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$TREE" CCACHE_NOHASHDIR=1
fi
cmake -S "$TREE" -B "$TREE/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$TREE/build" -j "$(nproc)" --target bench_game_frame bench_render_frame Tavlor >/dev/null

run() {  # directory, program, arguments...
  (cd "$1" && ALSOFT_DRIVERS=null xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" "${@:2}" 2>/dev/null |
    grep -E "^(median|frame:|passes:|plain OpenGL|engine /|start-up|G-buffer)" || true)
}
for r in $(seq "$ROUNDS"); do
  echo "=== round $r of $ROUNDS, load average $(cut -d' ' -f1 /proc/loadavg)"
  for side in "before:$BEFORE:$SHA" "after:$AFTER:this checkout"; do
    IFS=: read -r name dir what <<<"$side"
    echo "--- $name ($what): game"
    run "$dir" ./bench_game_frame "$FRAMES"
    echo "--- $name ($what): reference scene"
    run "$dir" ./bench_render_frame $((FRAMES * 3 / 4))
  done
done

# The game's last frame on both sides (benchmarks that honour VT_BENCH_SHOT):
# pixels that differ at all, and those whose colours lie more than 3% of
# full scale apart (ImageMagick's colour distance).
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
VT_BENCH_SHOT=$shots/before.ppm run "$BEFORE" ./bench_game_frame 20 >/dev/null
VT_BENCH_SHOT=$shots/after.ppm run "$AFTER" ./bench_game_frame 20 >/dev/null
if [ -s "$shots/before.ppm" ] && [ -s "$shots/after.ppm" ]; then
  any=$(compare -metric AE "$shots/before.ppm" "$shots/after.ppm" null: 2>&1 || true)
  over=$(compare -metric AE -fuzz 3% "$shots/before.ppm" "$shots/after.ppm" null: 2>&1 || true)
  echo "game picture: $any pixels differ, $over by more than 3% of full scale"
else
  echo "game picture: not compared ($SHA's game benchmark keeps no picture)"
fi
