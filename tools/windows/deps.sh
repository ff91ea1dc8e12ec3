#!/usr/bin/env bash
# Builds the engine's dependencies for 64-bit Windows from Debian's source
# packages (apt-get source), each with its own build system and the mingw
# toolchain file, into a prefix outside the clone:
#   $VT_WIN_CACHE/<source versions key>/   (default /var/cache/vantrel-win64)
# A dependency already built into that prefix is skipped, so a second run only
# prints the prefix. The last line of output is the prefix (--prefix prints
# it without building).
# Every build runs under nice -n 19 with at most VT_WIN_JOBS (default 2) jobs:
# the machine is shared.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CACHE=${VT_WIN_CACHE:-/var/cache/vantrel-win64}
JOBS=${VT_WIN_JOBS:-2}
TOOLCHAIN=$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake
TRIPLE=x86_64-w64-mingw32
NICE=(nice -n 19)
# Sources come from the release suite: its pool is served by every mirror,
# the security suite's source pool is not always.
SUITE=${VT_WIN_SOURCE_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

# name | Debian source package[@suite] | recipe | recipe arguments
# Recipes: cmake (the package's CMakeLists.txt, arguments are -D options),
# minizip (autotools in zlib's contrib/minizip), lua (Lua's own makefile).
# Order matters: later entries find the earlier ones in the prefix.
# Bullet's own macro over set_target_properties breaks CMake's OpenGL module,
# which only its demos need. OpenAL Soft comes from the next release: the release's own source files are
# not served by the mirrors here.
DEPS_TABLE='
zlib      zlib           cmake   -DBUILD_SHARED_LIBS=ON
minizip   zlib           minizip -
libpng    libpng1.6      cmake   -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
libjpeg   libjpeg-turbo  cmake   -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
libogg    libogg         cmake   -DBUILD_SHARED_LIBS=ON -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
libvorbis libvorbis      cmake   -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF
freetype  freetype       cmake   -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_ZLIB=ON
lua       lua5.1         lua     -
sdl2      libsdl2        cmake   -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=OFF
glew      glew           cmake   -DBUILD_UTILS=OFF -DGLEW_OSMESA=OFF @build/cmake
openal    openal-soft@trixie cmake   -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF -DALSOFT_NO_CONFIG_UTIL=ON -DALSOFT_EMBED_HRTF_DATA=ON
bullet    bullet         cmake   -DBUILD_SHARED_LIBS=OFF -DINSTALL_LIBS=ON -DBUILD_BULLET3=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_PYBULLET=OFF -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF -DUSE_GLUT=OFF -DUSE_GRAPHICAL_BENCHMARK=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
gtest     googletest     cmake   -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
'
SOURCE_PACKAGES=$(awk 'NF {print $2}' <<<"$DEPS_TABLE" | sort -u)
# Suites named in the table besides the release's own.
EXTRA_SUITES=$(awk 'NF && $2 ~ /@/ {sub(/.*@/, "", $2); print $2}' <<<"$DEPS_TABLE" | sort -u)

log() { echo "[windows deps] $*" >&2; }

ensure_tools() {
  local need=(g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 wine64 dpkg-dev autoconf automake libtool make)
  local missing=() p
  for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Source entries for the same suites as the binary ones.
  local src=/etc/apt/sources.list.d/vantrel-deb-src.sources update=0
  if [ ! -f "$src" ]; then
    log "adding deb-src entries ($src)"
    awk '
      /^Types:/ {print "Types: deb-src"; next}
      /^#/ {next}
      {print}' /etc/apt/sources.list.d/debian.sources >"$src"
    update=1
  fi
  local suite
  for suite in $EXTRA_SUITES; do
    grep -q "^Suites:.* $suite\b" "$src" || {
      log "adding deb-src entries for $suite ($src)"
      printf '\nTypes: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$suite" >>"$src"
      update=1
    }
  done
  if [ ${#missing[@]} -gt 0 ] || [ $update = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
}

# "package/suite" for apt-get from a table entry "package[@suite]".
apt_name() { case "$1" in *@*) echo "${1%@*}/${1#*@}" ;; *) echo "$1/$SUITE" ;; esac; }

# "<package>_<version>" of the source each package would give, without fetching.
source_version() {
  apt-get source --print-uris -qq "$(apt_name "$1")" 2>/dev/null |
    awk -F"'" '$2 ~ /\.dsc$/ {n=$2; sub(/.*\//, "", n); sub(/\.dsc$/, "", n); print n; exit}' |
    sed 's/%2[bB]/+/g; s/%3[aA]/:/g; s/%7[eE]/~/g'
}

fetch_source() {  # package -> prints the unpacked source directory
  local pkg=$1 ver dir
  ver=$(source_version "$pkg")
  [ -n "$ver" ] || { log "no source package $pkg (deb-src entries missing?)"; exit 1; }
  dir=$CACHE/src/$ver
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    # A part that is not served fails the download; the upstream tarball
    # alone is enough then (the Debian changes are for Linux packaging).
    (cd "$dir" && apt-get source --download-only -qq "$(apt_name "$pkg")" >&2) || true
    local dsc orig skip=()
    dsc=$(find "$dir" -maxdepth 1 -name '*.dsc' | head -1)
    orig=$(find "$dir" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -1)
    # Lua's Debian patches replace its makefile with a libtool build for
    # Linux; its own makefile is the one that knows Windows.
    [ "$pkg" = lua5.1 ] && skip=(--skip-patches)
    if [ -n "$dsc" ] && (cd "$dir" && dpkg-source -x "${skip[@]}" "$dsc" tree >&2); then
      :
    elif [ -n "$orig" ]; then
      log "$pkg: unpacking the upstream tarball $(basename "$orig")"
      rm -rf "$dir/tree" && mkdir -p "$dir/tree" && tar -xf "$orig" -C "$dir/tree" --strip-components=1
    else
      log "apt-get source $pkg fetched nothing usable"
      exit 1
    fi
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

recipe_cmake() {  # source build prefix args...
  local src=$1 build=$2 prefix=$3
  shift 3
  local args=() a
  for a in "$@"; do
    case "$a" in
      @*) src=$src/${a#@} ;;  # the CMakeLists.txt lives in a subdirectory
      *) args+=("$a") ;;
    esac
  done
  "${NICE[@]}" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVT_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "${args[@]}" >&2
  "${NICE[@]}" cmake --build "$build" -j "$JOBS" >&2
  cmake --install "$build" >&2
}

recipe_minizip() {  # source build prefix
  local src=$1/contrib/minizip build=$2 prefix=$3
  rm -rf "$build" && cp -a "$src" "$build"
  (cd "$build" && autoreconf -fi >&2 &&
    "${NICE[@]}" ./configure --host=$TRIPLE --prefix="$prefix" --disable-shared --enable-static \
      CC=$TRIPLE-gcc-posix CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >&2 &&
    "${NICE[@]}" make -j "$JOBS" >&2 && make install >&2)
}

recipe_lua() {  # source build prefix: Lua's "mingw" target with cross tools
  local src=$1 build=$2 prefix=$3 cc=$TRIPLE-gcc-posix
  rm -rf "$build" && cp -a "$src" "$build"
  "${NICE[@]}" make -C "$build/src" -j "$JOBS" CC=$cc \
    "LUA_A=lua51.dll" "LUA_T=lua.exe" \
    "AR=$cc -shared -Wl,--out-implib,liblua51.dll.a -o" "RANLIB=$TRIPLE-strip --strip-unneeded" \
    "MYCFLAGS=-DLUA_BUILD_AS_DLL" "MYLIBS=" "MYLDFLAGS=-s" lua.exe >&2
  # Headers in include/lua5.1/ as Debian lays them out (the engine includes
  # <lua5.1/lua.hpp>).
  install -d "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include/lua5.1"
  install -m644 "$build/src/lua51.dll" "$prefix/bin/"
  install -m644 "$build/src/liblua51.dll.a" "$prefix/lib/"
  install -m644 "$build"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$build/etc/lua.hpp" "$prefix/include/lua5.1/"
  cat >"$prefix/lib/pkgconfig/lua5.1.pc" <<EOF
prefix=$prefix
Name: Lua
Description: Lua 5.1 (Windows DLL)
Version: 5.1.5
Libs: -L\${prefix}/lib -llua51
Cflags: -I\${prefix}/include -I\${prefix}/include/lua5.1
EOF
}

# What a source tree lacks for a Windows build.
before_build() {  # name source
  case "$1" in
    zlib)  # Debian's source drops win32/, whose version resource the CMake build compiles.
      mkdir -p "$2/win32"
      [ -f "$2/win32/zlib1.rc" ] || printf '1 VERSIONINFO\nBEGIN\nEND\n' >"$2/win32/zlib1.rc" ;;
    libvorbis)  # GNU ld refuses the export files' LIBRARY lines without a name.
      sed -i '/^LIBRARY[[:space:]]*$/d' "$2"/win32/*.def ;;
  esac
}

# What each recipe leaves that the engine's pkg-config look-ups need.
after_install() {  # name prefix
  case "$1" in
    zlib)  # zlib.pc says -lz; the CMake build names its import library libzlib.
      cp "$2/lib/libzlib.dll.a" "$2/lib/libz.dll.a" ;;
    glew)  # Windows has no separate GLU package; opengl32 carries what GLEW needs.
      sed -i 's/^Requires:.*/Requires:/' "$2"/lib/pkgconfig/glew.pc ;;
  esac
}

main() {
  ensure_tools
  command -v ninja >/dev/null || { log "ninja-build is missing"; exit 1; }
  mkdir -p "$CACHE"
  # The key: every source version, then a hash of the recipe table and the toolchain.
  local versions="" p
  for p in $SOURCE_PACKAGES; do versions+="$(source_version "$p") "; done
  local key
  key=$(printf '%s' "$versions" | sha256sum | cut -c1-12)-$( (echo "$DEPS_TABLE"; cat "$TOOLCHAIN") | sha256sum | cut -c1-8)
  local prefix=$CACHE/$key
  # --prefix: only say where the dependencies are (or would be) built.
  [ "${1:-}" = --prefix ] && { echo "$prefix"; return; }
  mkdir -p "$prefix/.stamps"
  printf '%s\n' $versions >"$prefix/.versions"
  local name pkg recipe args src
  while read -r name pkg recipe args; do
    [ -n "$name" ] || continue
    if [ -f "$prefix/.stamps/$name" ]; then continue; fi
    log "building $name from $pkg ($recipe)"
    local t0=$SECONDS
    src=$(fetch_source "$pkg")
    [ "$args" = - ] && args=""
    before_build "$name" "$src"
    # shellcheck disable=SC2086
    "recipe_$recipe" "$src" "$CACHE/build/$key/$name" "$prefix" $args
    after_install "$name" "$prefix"
    touch "$prefix/.stamps/$name"
    log "built $name in $((SECONDS - t0)) s"
  done <<<"$DEPS_TABLE"
  echo "$prefix"
}

main "$@"
