# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DCXX=... -DLIBDIR=... -DGAME_DIR=...
#       [-DLAUNCHER=...] [-DFLAGS=...] -P starter_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# The blue, green, red and alpha bytes of pixel (x, y), y from the top, of an
# uncompressed 32-bit TGA stored bottom row first.
function(tga_pixel file x y out)
  file(READ ${file} header LIMIT 18 HEX)
  string(SUBSTRING ${header} 24 4 wh)
  string(SUBSTRING ${header} 28 4 hh)
  foreach(v w h)
    string(SUBSTRING ${${v}h} 0 2 lo)
    string(SUBSTRING ${${v}h} 2 2 hi)
    math(EXPR ${v} "0x${hi} * 256 + 0x${lo}")
  endforeach()
  math(EXPR offset "18 + ((${h} - 1 - ${y}) * ${w} + ${x}) * 4")
  file(READ ${file} px OFFSET ${offset} LIMIT 4 HEX)
  set(bytes "")
  foreach(i 0 2 4 6)
    string(SUBSTRING ${px} ${i} 2 b)
    math(EXPR b "0x${b}")
    list(APPEND bytes ${b})
  endforeach()
  set(${out} ${bytes} PARENT_SCOPE)
  set(${out}_size ${w} ${h} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("Installing the engine" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component engine)
run("Installing the game" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component game)
# Nothing of the source or build tree may be reachable from the installed package.
file(GLOB_RECURSE installed_cmake ${prefix}/*.cmake ${prefix}/*.pc)
foreach(f IN LISTS installed_cmake)
  file(READ ${f} text)
  foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${text}" "${tree}/" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} refers to ${tree}")
    endif()
  endforeach()
endforeach()

set(launcher "")
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run("Configuring the starter" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/starter -B ${WORK}/starter-build
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} ${launcher} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run("Building the starter" ${CMAKE_COMMAND} --build ${WORK}/starter-build)

# Run from a directory that is neither the program's nor the engine's: the
# installed shaders are found through the package's data directory.
file(MAKE_DIRECTORY ${WORK}/run ${WORK}/empty)
set(ENV{VANTREL_DATA_DIR} "")
execute_process(COMMAND ${WORK}/starter-build/starter --hidden --frames 5 --save ${WORK}/run/frame.tga
  WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/run/frame.tga)
  message(FATAL_ERROR "The starter failed (${rc}):\n${out}\n${err}")
endif()
# Kept for the examples' index (tools/screenshots.sh).
file(COPY_FILE ${WORK}/run/frame.tga ${BUILD_DIR}/screenshots/starter.tga)
tga_pixel(${WORK}/run/frame.tga 320 240 centre)
tga_pixel(${WORK}/run/frame.tga 4 4 corner)
message(STATUS "frame ${centre_size}: centre BGRA ${centre}, corner BGRA ${corner}")
if(NOT centre_size STREQUAL "640;480")
  message(FATAL_ERROR "The saved frame is ${centre_size}, not 640 x 480")
endif()
# The orange cube covers the centre, lit (red well above blue); the corner
# shows the dark blue background.
list(GET centre 0 cb)
list(GET centre 2 cr)
list(GET corner 0 kb)
list(GET corner 2 kr)
if(cr LESS 100 OR NOT cr GREATER cb OR NOT kb GREATER kr OR kr GREATER 60)
  message(FATAL_ERROR "The frame does not show the cube on the background: centre BGRA ${centre}, corner BGRA ${corner}")
endif()

# The same program through pkg-config; its shaders come from the variable, as
# the directory compiled into the start-up unit is the configured prefix's.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs vantrel RESULT_VARIABLE rc OUTPUT_VARIABLE flags
  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed engine:\n${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
run("Building the starter with pkg-config" ${LAUNCHER} ${CXX} -std=c++20 ${extra} ${SOURCE_DIR}/examples/starter/main.cpp
  ${flags} -o ${WORK}/starter-pc)
set(ENV{VANTREL_DATA_DIR} ${prefix}/share/vantrel)
run("The pkg-config starter" ${WORK}/starter-pc --hidden --frames 2)

# Data that cannot be found is reported with the place it was looked for.
set(ENV{VANTREL_DATA_DIR} ${WORK}/empty)
execute_process(COMMAND ${WORK}/starter-build/starter --hidden --frames 2
  WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "The starter ran without its shaders:\n${out}")
endif()
string(FIND "${out}${err}" "in the registered directories: \"${WORK}/empty\"" at)
if(at EQUAL -1 OR NOT "${out}${err}" MATCHES "Shader file \"abstract::[^\"]+\" not found")
  message(FATAL_ERROR "No message naming the missing shader and the directory searched:\n${out}\n${err}")
endif()
set(ENV{VANTREL_DATA_DIR} "")

# Starts a program from the run directory, waits until its start-up lines
# (33 lines of 91 spaces, written just before its frame loop) are in the log
# file or it has ended, stops it by its process id; output in <name>.out.
function(run_game name program log)
  file(REMOVE ${log})
  execute_process(COMMAND bash -c [=[
    "$1" > "$3.out" 2>&1 & pid=$!
    for _ in $(seq 1 240); do
      [ "$(tr -d '\r' < "$2" 2>/dev/null | grep -c '^ \{91\}$')" -ge 33 ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.5
    done
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    tr -d '\r' < "$2" 2>/dev/null | grep -c '^ \{91\}$' > "$3.lines"; exit 0]=] game ${program} ${log} ${name}
    WORKING_DIRECTORY ${WORK}/run)
  file(READ ${WORK}/run/${name}.out out)
  file(STRINGS ${WORK}/run/${name}.lines lines)
  set(out "${out}" PARENT_SCOPE)
  set(lines ${lines} PARENT_SCOPE)
endfunction()

# The installed game's command, started from a foreign directory, loads its
# models and reaches its frame loop. It runs in the per-user directory and
# writes nothing into the installed one (read-only for a user).
set(ENV{VANTREL_DATA_DIR} "")
set(ENV{XDG_DATA_HOME} ${WORK}/xdg)
set(game_dir ${prefix}/${GAME_DIR})
file(GLOB_RECURSE installed_game_files LIST_DIRECTORIES true ${game_dir}/*)
run_game(installed ${prefix}/bin/tavlor ${WORK}/xdg/tavlor/Tavlor.log)
if(lines LESS 33 OR NOT out MATCHES "Loading mesh" OR out MATCHES "Path not found|Shader file")
  message(FATAL_ERROR "The installed game did not start from ${WORK}/run (${lines} start-up lines):\n${out}")
endif()
file(GLOB_RECURSE game_files_after LIST_DIRECTORIES true ${game_dir}/*)
if(NOT game_files_after STREQUAL installed_game_files)
  list(REMOVE_ITEM game_files_after ${installed_game_files})
  message(FATAL_ERROR "The installed game wrote into its installed directory: ${game_files_after}")
endif()
# The program itself, started from there, either finds its data the same way
# or stops with the path it looked for.
run_game(direct ${game_dir}/Tavlor ${game_dir}/Tavlor.log)
if(lines LESS 33 AND NOT out MATCHES "Looked for \"${WORK}/run/[^\"]+\"")
  message(FATAL_ERROR "The game started from ${WORK}/run neither ran nor named the path it missed:\n${out}")
endif()
