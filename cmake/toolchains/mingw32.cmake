# 32-bit Windows (the hosts Zavo.dll is usually loaded by), cross-built
# with MinGW-w64 and run under Wine.
set(ZAVO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
