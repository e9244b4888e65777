# Shared part of the MinGW-w64 cross toolchains. The including file sets
# ZAVO_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

# The POSIX thread model gives the C++ thread library (std::mutex and the
# like, which GoogleTest needs); its winpthread runtime is linked in
# statically like the others.
find_program(ZAVO_MINGW_CC NAMES ${ZAVO_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(ZAVO_MINGW_CXX NAMES ${ZAVO_MINGW_TRIPLE}-g++-posix REQUIRED)
set(CMAKE_C_COMPILER ${ZAVO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ZAVO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${ZAVO_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${ZAVO_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${ZAVO_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross tools")

set(CMAKE_FIND_ROOT_PATH /usr/${ZAVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and the DLL share one directory, where Windows looks for a
# program's DLLs first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Windows programs built here run under Wine: ctest, gtest discovery and
# custom commands all go through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# Nothing from the compiler's runtime is shipped next to the binaries: the
# GCC and C++ runtimes are linked in, so Zavo.dll and Pelmo.exe need only
# the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
