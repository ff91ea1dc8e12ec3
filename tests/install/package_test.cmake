# cmake -DBUILD_DIR=... -DWORK=... -DLIBDIR=... -P package_test.cmake
# Makes the two Debian packages and checks their names, dependencies and the
# files that matter in each.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for ${pattern} in\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cpack" cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK})
file(GLOB debs ${WORK}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "Expected the engine's and the game's package, found: ${debs}")
endif()
file(GLOB engine_deb ${WORK}/vantrel-dev_*_amd64.deb)
file(GLOB game_deb ${WORK}/tavlor_*_amd64.deb)
if(NOT engine_deb OR NOT game_deb)
  message(FATAL_ERROR "Package file names are not vantrel-dev_<version>_amd64.deb and tavlor_<version>_amd64.deb: ${debs}")
endif()

# The engine: development package whose dependencies bring every library the
# exported target and vantrel.pc link against.
run("dpkg-deb -I (engine)" dpkg-deb -I ${engine_deb})
set(info "${out}")
expect("${info}" "\n Package: vantrel-dev\n" "engine package name")
foreach(dep pkg-config libsdl2-dev libglew-dev libgl-dev libopenal-dev libbullet-dev liblua5.1-0-dev zlib1g-dev
        libminizip-dev libpng-dev libjpeg-dev libvorbis-dev libogg-dev)
  expect("${info}" "\n Depends: ([^\n]*[ ,])?${dep}(,|\n)" "engine package dependency ${dep}")
endforeach()
run("dpkg-deb -c (engine)" dpkg-deb -c ${engine_deb})
set(files "${out}")
foreach(f "include/vantrel/vantrel\\.h" "${LIBDIR}/cmake/Vantrel/VantrelConfig\\.cmake" "${LIBDIR}/pkgconfig/vantrel\\.pc"
        "share/vantrel/shaders/" "bin/gmfwrite")
  expect("${files}" "${f}" "engine package file")
endforeach()
if(files MATCHES "tavlor|GFX/")
  message(FATAL_ERROR "The engine package carries the game's files:\n${files}")
endif()

# The game: its shared libraries found by dpkg-shlibdeps, the command, the
# program and its data, and no saved position.
run("dpkg-deb -I (game)" dpkg-deb -I ${game_deb})
set(info "${out}")
expect("${info}" "\n Package: tavlor\n" "game package name")
foreach(dep libc6 "libsdl2-2\\.0-0" libopenal1 libglew libbullet)
  expect("${info}" "\n Depends: ([^\n]*[ ,])?${dep}" "game package dependency ${dep}")
endforeach()
if(info MATCHES "\n Depends: [^\n]*-dev")
  message(FATAL_ERROR "The game package depends on development packages:\n${info}")
endif()
run("dpkg-deb -c (game)" dpkg-deb -c ${game_deb})
set(files "${out}")
foreach(f "bin/tavlor\n" "${LIBDIR}/tavlor/Tavlor\n" "${LIBDIR}/tavlor/GFX/Brett\\.gmf" "${LIBDIR}/tavlor/DATA/Start\\.dat")
  expect("${files}" "${f}" "game package file")
endforeach()
if(files MATCHES "Save\\.dat|include/vantrel")
  message(FATAL_ERROR "The game package carries a saved position or the engine's headers:\n${files}")
endif()
message(STATUS "Packages: ${debs}")
