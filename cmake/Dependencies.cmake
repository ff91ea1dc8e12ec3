# System libraries, all from Debian packages (see tools/dev.sh).
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET glew)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
# Full Unicode lower-casing of entity keys (on Windows the system does it).
if(NOT WIN32)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
# The encoder only makes Ogg test material (tests, benchmarks, examples).
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)

if(WIN32)
  # The programs keep their own main(): no SDL2main, no -mwindows from sdl2.pc
  # (the game alone is a GUI program, game/CMakeLists.txt).
  find_library(VT_SDL2_IMPLIB NAMES SDL2.dll SDL2 HINTS ${SDL2_LIBRARY_DIRS} REQUIRED)
  set_target_properties(PkgConfig::SDL2 PROPERTIES
    INTERFACE_LINK_LIBRARIES "${VT_SDL2_IMPLIB}" INTERFACE_LINK_OPTIONS ""
    INTERFACE_COMPILE_DEFINITIONS "SDL_MAIN_HANDLED")
endif()
