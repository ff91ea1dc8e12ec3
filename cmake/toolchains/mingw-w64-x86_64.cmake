# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: the win32 one of GCC 12 has no std::thread or std::mutex).
# VT_WIN_PREFIX names the prefix the Windows dependencies were built into
# (tools/windows/deps.sh); it is searched before the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VT_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VT_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VT_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VT_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${VT_MINGW_TRIPLE})
if(VT_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VT_WIN_PREFIX})
  # pkg-config answers for Windows libraries only.
  set(ENV{PKG_CONFIG_LIBDIR} ${VT_WIN_PREFIX}/lib/pkgconfig:${VT_WIN_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime goes into each program and DLL, so only the DLLs of the
# dependencies (and winpthread) travel with them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
