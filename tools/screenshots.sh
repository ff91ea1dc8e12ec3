#!/usr/bin/env bash
# Regenerates the pictures of examples/README.md from the examples' own
# headless test runs: each drawing example's test keeps its last frame in
# BUILD_DIR/screenshots; they are scaled down to small PNGs in
# examples/screenshots.
#   bash tools/screenshots.sh            (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
rm -rf "$BUILD_DIR/screenshots"
mkdir -p "$BUILD_DIR/screenshots" "$ROOT/examples/screenshots"
(cd "$BUILD_DIR" && ALSOFT_DRIVERS=null VT_NO_DIALOGS=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" ctest -R '^(example_|install_starter$)' --output-on-failure)
shopt -s nullglob
for f in "$BUILD_DIR"/screenshots/*.png "$BUILD_DIR"/screenshots/*.tga; do
  name=$(basename "${f%.*}")
  # 240 pixels wide, 64 colours: a few kilobytes each.
  convert "$f" -resize 240x -strip -colors 64 "PNG8:$ROOT/examples/screenshots/$name.png"
  echo "examples/screenshots/$name.png: $(stat -c %s "$ROOT/examples/screenshots/$name.png") bytes"
done
