# Installing and packaging: `cmake --install` lays the engine out the way a
# Debian system expects (GNUInstallDirs), `find_package(Vantrel)` and
# `pkg-config vantrel` find it, and `cpack -G DEB` makes one package for the
# engine (vantrel-dev) and one for the game (tavlor).
#
# Every layer of the map is installed by the loop below: a new layer library
# needs no line here. The public headers are the declared command layer (each
# layer's commands.h and commands.def) and the few type headers they include.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vantrel)
set(VT_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vantrel)
set(VT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
# The type headers: what the commands' declarations include, and the classes a
# program converts between (a mesh or camera passed as an entity), with what
# those include. The starter's test fails when one is missing.
set(VT_PUBLIC_TYPE_HEADERS
  engine/core/command_table.h engine/core/math.h engine/core/geometry.h engine/core/object.h
  engine/core/paths.h engine/core/resources.h engine/core/clock.h engine/core/platform/platform.h
  engine/scene/entity.h engine/scene/list.h engine/scene/group.h
  engine/assets/mesh.h engine/assets/surface.h
  engine/render/camera.h engine/render/view.h engine/render/light.h engine/render/renderer.h engine/render/buffer.h engine/pick/pick.h)
set(VT_UMBRELLA_CLASS_HEADERS
  engine/core/platform/platform.h engine/scene/entity.h engine/assets/mesh.h
  engine/render/camera.h engine/render/view.h engine/render/light.h engine/render/renderer.h engine/render/buffer.h engine/pick/pick.h)

set(vt_umbrella "// The engine's command layer, lowest layer first, and the entity classes its\n// commands take (generated when the engine is configured).\n#pragma once\n")
foreach(dir IN LISTS VT_LAYER_DIRS)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/commands.h)
    install(FILES ${CMAKE_SOURCE_DIR}/${dir}/commands.h ${CMAKE_SOURCE_DIR}/${dir}/commands.def
      DESTINATION ${VT_INSTALL_INCLUDEDIR}/${dir} COMPONENT engine)
    string(APPEND vt_umbrella "#include \"${dir}/commands.h\"\n")
  endif()
endforeach()
foreach(header IN LISTS VT_UMBRELLA_CLASS_HEADERS)
  string(APPEND vt_umbrella "#include \"${header}\"\n")
endforeach()
foreach(header IN LISTS VT_PUBLIC_TYPE_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${VT_INSTALL_INCLUDEDIR}/${dir} COMPONENT engine)
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/vantrel.h CONTENT "${vt_umbrella}")
install(FILES ${CMAKE_BINARY_DIR}/package/vantrel.h DESTINATION ${VT_INSTALL_INCLUDEDIR} COMPONENT engine)

# The layers. Their include directory in the source tree stays a build-tree
# property; the installed one comes from the package target below.
set(vt_layer_targets "")
set(vt_archives "")
foreach(name IN LISTS VT_LAYER_NAMES)
  get_target_property(includes vt_${name} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    set_target_properties(vt_${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${includes}>")
  endif()
  list(APPEND vt_layer_targets vt_${name})
  get_target_property(type vt_${name} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND vt_archives vt_${name})
  endif()
endforeach()

# The start-up unit, compiled once with the configured data directory. An
# archive member nothing refers to is dropped by the linker, so the package
# target asks for its anchor symbol.
add_library(vt_startup STATIC ${CMAKE_SOURCE_DIR}/engine/startup.cpp)
target_compile_definitions(vt_startup PRIVATE VT_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/vantrel")
target_link_libraries(vt_startup PRIVATE vt_core vt_platform)
set_target_properties(vt_startup PROPERTIES OUTPUT_NAME vantrel_startup)

add_library(vt_package INTERFACE)
set_target_properties(vt_package PROPERTIES EXPORT_NAME vantrel)
target_include_directories(vt_package INTERFACE $<INSTALL_INTERFACE:${VT_INSTALL_INCLUDEDIR}>)
target_link_libraries(vt_package INTERFACE vt_startup ${vt_layer_targets})
target_link_options(vt_package INTERFACE "LINKER:--undefined=vt_startup_anchor")

install(TARGETS vt_package vt_startup ${vt_layer_targets} EXPORT VantrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine)
install(EXPORT VantrelTargets NAMESPACE Vantrel:: DESTINATION ${VT_INSTALL_CMAKEDIR} COMPONENT engine)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/Dependencies.cmake RENAME VantrelDependencies.cmake
  DESTINATION ${VT_INSTALL_CMAKEDIR} COMPONENT engine)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/data_dir.cpp DESTINATION ${VT_INSTALL_CMAKEDIR} COMPONENT engine)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/VantrelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VantrelConfig.cmake
  INSTALL_DESTINATION ${VT_INSTALL_CMAKEDIR} PATH_VARS VT_INSTALL_DATADIR VT_INSTALL_CMAKEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/VantrelConfig.cmake ${CMAKE_BINARY_DIR}/package/VantrelConfigVersion.cmake
  DESTINATION ${VT_INSTALL_CMAKEDIR} COMPONENT engine)

# pkg-config: the archives highest layer first, then what they need.
set(VT_PC_LIBS "")
list(REVERSE vt_archives)
foreach(lib IN LISTS vt_archives)
  string(APPEND VT_PC_LIBS " -l${lib}")
endforeach()
# The prefix relative to the file itself, so a moved or --prefix install works.
file(RELATIVE_PATH VT_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VT_PC_PREFIX "${VT_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/vantrel.pc.in ${CMAKE_BINARY_DIR}/package/vantrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vantrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT engine)

# The model converter users need for their own OBJ files.
install(TARGETS gmfwrite RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT engine)
if(TARGET fbx2gmf)
  install(TARGETS fbx2gmf dae2fbx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT engine)
endif()

# The engine's shaders. Everything else under data/ is the game's.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/shaders DESTINATION ${VT_INSTALL_DATADIR} COMPONENT engine)

# The game loads its data by paths relative to the working directory and
# writes its logs and DATA/Save.dat there. The program and its data share one
# private, read-only directory; the command on PATH starts the game in a
# per-user directory ($XDG_DATA_HOME/tavlor) that links to that data.
install(TARGETS Tavlor RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/tavlor COMPONENT game)
install(DIRECTORY ${VT_BIN_DIR}/shaders ${VT_BIN_DIR}/GFX ${VT_BIN_DIR}/DATA
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/tavlor COMPONENT game
  PATTERN "Save.dat" EXCLUDE)
file(RELATIVE_PATH vt_game_dir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR}/tavlor)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/tavlor CONTENT [=[#!/bin/sh
# Starts Tavlor in a per-user directory: models, textures, shaders and the
# start position are links into the installed game, the logs and the saved
# position (DATA/Save.dat) are written there.
game=$(cd "$(dirname "$(readlink -f "$0")")/@vt_game_dir@" && pwd) || exit 1
user="${XDG_DATA_HOME:-$HOME/.local/share}/tavlor"
mkdir -p "$user/DATA" || exit 1
for d in GFX shaders; do
  [ -d "$user/$d" ] && [ ! -L "$user/$d" ] && continue  # a copy of the user's own stays
  ln -sfn "$game/$d" "$user/$d" || exit 1
done
ln -sf "$game/DATA/Start.dat" "$user/DATA/Start.dat" || exit 1
cd "$user" && exec "$game/Tavlor" "$@"
]=] @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/package/tavlor DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)

set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "Vantrel developers <vantrel@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL engine game)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packages install where the build was configured to (the start-up unit
# carries that data directory): configure with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME vantrel-dev)
set(CPACK_DEBIAN_ENGINE_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_ENGINE_DESCRIPTION "Vantrel Engine: a real-time 3D engine (static libraries, headers, shaders, CMake and pkg-config files)")
# What the exported targets and vantrel.pc link against.
set(CPACK_DEBIAN_ENGINE_PACKAGE_DEPENDS
  "pkg-config, libsdl2-dev, libglew-dev, libgl-dev, libopenal-dev, libopenal1, libbullet-dev, liblua5.1-0-dev, zlib1g-dev, libminizip-dev, libpng-dev, libjpeg-dev, libvorbis-dev, libogg-dev, libicu-dev")
set(CPACK_DEBIAN_GAME_PACKAGE_NAME tavlor)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_COMPONENT_GAME_DESCRIPTION "Tavlor: 3D chess for two players on the Vantrel Engine")
# The game's shared libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_GAME_PACKAGE_SHLIBDEPS ON)
include(CPack)
