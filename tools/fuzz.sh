#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its checked-in
# corpus for a fixed budget; a crash, leak or timeout fails the run.
#   bash tools/fuzz.sh [seconds] [target ...]   (default: 20 s, every target)
# FUZZ_BUILD_DIR (default: build-fuzz) is honoured. New inputs go to a scratch
# copy of each corpus, so the checked-in one stays small.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
SECONDS_EACH=${1:-20}
shift || true
TARGETS=("$@")
# Every target, one a line (as in fuzz/CMakeLists.txt).
ALL=(
  gmf
  dds
  mat
  texture
  png
  jpg
  shader
  pak
  wav
  ogg
  phy
  font
  lua
  position
  moves
  scene
  terrain
)
# fuzz_script (the script binding's calls) is built and run by name
# (`bash tools/fuzz.sh 60 script`); it is kept out of the default list until
# the leaks it still finds are mended.
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

extra=()
if command -v ccache >/dev/null; then
  extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVT_FUZZ=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

# The texture and script targets need GL: without a display the runs go under
# a virtual one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 640x480x24 +extension GLX" bash "$0" "$SECONDS_EACH" "${TARGETS[@]}"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Targets that write their input to a file (archives, include sets) do so here.
export TMPDIR="$scratch"
# The system libraries' known blocks (D-Bus, opened with the GL window).
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
# Crashes, leaks and slow inputs are kept here to become regression fixtures.
findings="$BUILD/findings"
mkdir -p "$findings"
for t in "${TARGETS[@]}"; do
  mkdir -p "$scratch/$t"
  cp "$ROOT/fuzz/corpus/$t/"* "$scratch/$t/" 2>/dev/null || true
  echo "fuzz_$t: ${SECONDS_EACH} s"
  (cd "$scratch" && "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$findings/$t-" "$scratch/$t" 2>&1 | tail -n 3)
done
