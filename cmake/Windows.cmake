# The Windows build: the dependencies' DLLs beside the programs, and the game
# as a zip (CPack ZIP) that starts from wherever it is unpacked. Used instead
# of Install.cmake when the target is Windows.
set(VT_GAME_VERSION 0.1)

# Every DLL of the dependency prefix (tools/windows/deps.sh) and the thread
# library the GCC runtime uses. They are copied when the project is
# configured, so the test programs can be started (and listed) as soon as
# they are linked.
file(GLOB VT_WIN_DLLS ${VT_WIN_PREFIX}/bin/*.dll)
find_file(VT_WINPTHREAD_DLL libwinpthread-1.dll PATH_SUFFIXES lib bin REQUIRED)
list(APPEND VT_WIN_DLLS ${VT_WINPTHREAD_DLL})
file(COPY ${VT_WIN_DLLS} DESTINATION ${VT_BIN_DIR})

# The zip: Tavlor-<version>-win64/ with the game, its DLLs and its data. The
# game finds its data beside itself and writes its logs and DATA\Save.dat
# there.
install(TARGETS Tavlor RUNTIME DESTINATION . COMPONENT game)
install(FILES ${VT_WIN_DLLS} DESTINATION . COMPONENT game)
install(DIRECTORY ${VT_BIN_DIR}/shaders ${VT_BIN_DIR}/GFX ${VT_BIN_DIR}/DATA
  DESTINATION . COMPONENT game PATTERN "Save.dat" EXCLUDE)

set(CPACK_PACKAGE_NAME Tavlor)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_VERSION ${VT_GAME_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME Tavlor-${VT_GAME_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL game)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
