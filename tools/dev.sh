#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   bash tools/dev.sh play    install what is missing, build, start the game
#   bash tools/dev.sh test    install what is missing, build, run the whole test suite
#   bash tools/dev.sh bench   build and run the benchmarks (prints the figures)
#   bash tools/dev.sh build   install and build only
#   bash tools/dev.sh windows cross-build for Windows (deps from Debian's
#                             sources, cached), test under Wine, make the zip
#                             (tools/windows/windows.sh)
# BUILD_DIR (default: build) and VT_SANITIZE=1 are honoured. VT_SANITIZE=1 builds
# into <BUILD_DIR>-asan with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer, without the benchmarks; any report fails the test
# that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
[ "${VT_SANITIZE:-0}" = 1 ] && BUILD_DIR=${BUILD_DIR}-asan

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libglew-dev libgl1-mesa-dev libgl1-mesa-dri
  libopenal-dev libbullet-dev liblua5.1-0-dev libassimp-dev
  zlib1g-dev libminizip-dev libpng-dev libjpeg-dev libogg-dev libvorbis-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core libicu-dev
  xvfb xauth xdotool x11-apps imagemagick ccache clang-format
  clang libclang-rt-14-dev
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  fi
}

build() {
  local extra=()
  [ "${VT_SANITIZE:-0}" = 1 ] && extra+=(-DVT_SANITIZE=ON -DVT_BUILD_BENCH=OFF)
  # ccache keeps rebuilds of other checkouts of the same sources cheap.
  if command -v ccache >/dev/null; then
    extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# Rendering tests need an X display; Mesa's llvmpipe does the drawing.
with_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" "$@"
  fi
}

cmd=${1:-play}
case "$cmd" in
  play)
    install_packages; build
    cd "$BUILD_DIR/bin" && exec ./Tavlor ;;
  test)
    install_packages; build
    export ALSOFT_DRIVERS=null VT_NO_DIALOGS=1
    if [ "${VT_SANITIZE:-0}" = 1 ]; then
      # Also for the programs that script tests start (the game, the starter).
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
    fi
    cd "$BUILD_DIR"
    with_display ctest --output-on-failure -j "$(nproc)" --timeout 600 ;;
  bench)
    install_packages; build
    export ALSOFT_DRIVERS=null
    for b in "$BUILD_DIR"/bin/bench_*; do
      [ -x "$b" ] && with_display "$b"
    done ;;
  build)
    install_packages; build ;;
  windows)
    install_packages
    BUILD_DIR=$BUILD_DIR exec bash "$ROOT/tools/windows/windows.sh" ;;
  *)
    echo "usage: $0 play|test|bench|build|windows" >&2; exit 2 ;;
esac
