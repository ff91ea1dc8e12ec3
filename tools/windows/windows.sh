#!/usr/bin/env bash
# bash tools/dev.sh windows: the engine, the game, vtplay and the examples for
# 64-bit Windows, built on this machine and tested under Wine.
#  1. the dependencies from Debian's sources into a cached prefix (deps.sh);
#  2. the native build's tools (the build runs them; they are not run in Wine);
#  3. the cross build into build-windows/ (VT_WIN_BUILD_DIR);
#  4. the Windows tests under Wine on a virtual display (VT_WIN_TESTS, a ctest
#     regular expression, chooses them);
#  5. the zip Tavlor-<version>-win64.zip (CPack ZIP) in the build directory.
# Every build step runs under nice -n 19 with at most two jobs.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NATIVE=${BUILD_DIR:-$ROOT/build}
WINBUILD=${VT_WIN_BUILD_DIR:-$ROOT/build-windows}
JOBS=${VT_WIN_JOBS:-2}
NICE=(nice -n 19)
HOST_TOOLS=(assetgen commanddoc fonttool gmfwrite terrainmap)
# The suites that draw (Rendered, Frames, Buffers, Draw2D, Lights, Cameras),
# simulate (Physics*, BodyTest, ControllerTest), read files (AbstractPaths,
# Texture, Material, Mesh, GMF, Shader, PositionFile, SavedGame) and the
# platform layer's own (OsServices, Platform, FileWatcher, LiveReloads), and
# the Lua examples under vtplay.exe --headless. Each case starts a Wine
# process, so the whole suite would take too long; the rest are checks of the
# sources or start Linux programs.
VT_WIN_TESTS=${VT_WIN_TESTS:-'^((OsServices|AbstractPaths|Platform|FileWatcher|LiveReloads|Texture|Material|Mesh|LoadMesh|GMF|Shader|Rendered|Frames|Buffers|Draw2D|Lights|Cameras|PhysicsWorld|PhysicsBody|PhysicsContact|BodyTest|ControllerTest|Rules|PositionFile|SavedGame)\.|example_lua_)'}
start=$SECONDS
phase() { echo "== windows: $* ($((SECONDS - start)) s)"; }

phase "dependencies"
PREFIX=$(bash "$ROOT/tools/windows/deps.sh" | tail -n 1)
echo "dependency prefix: $PREFIX"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
fi

phase "host tools in $NATIVE"
if [ ! -f "$NATIVE/CMakeCache.txt" ]; then
  "${NICE[@]}" cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
"${NICE[@]}" cmake --build "$NATIVE" -j "$JOBS" --target "${HOST_TOOLS[@]}"

phase "cross build in $WINBUILD"
"${NICE[@]}" cmake -S "$ROOT" -B "$WINBUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVT_WIN_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DVT_HOST_TOOLS="$NATIVE/VantrelHostTools.cmake" -DVT_BUILD_BENCH=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tools/windows/wine-run.sh" "${launcher[@]}" >/dev/null
"${NICE[@]}" cmake --build "$WINBUILD" -j "$JOBS"

phase "package"
(cd "$WINBUILD" && "${NICE[@]}" cpack -G ZIP >/dev/null && ls -l Tavlor-*-win64.zip)

phase "tests under Wine"
export ALSOFT_DRIVERS=null VT_NO_DIALOGS=1
cd "$WINBUILD"
display=(xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX")
# The game from the unpacked zip: start-up log, a frame of the board, exit.
"${display[@]}" bash "$ROOT/tools/windows/game_check.sh" "$WINBUILD"
"${display[@]}" ctest --output-on-failure --timeout 600 -R "$VT_WIN_TESTS"
phase "done"
