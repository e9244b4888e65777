# What every shipped Windows binary carries: the version block, and a PE
# header that names the oldest Windows it runs on. The DLL imports
# CancelIoEx and GetTickCount64, which arrived with Vista (6.0), so the
# header says 6.0 rather than the toolchain's default (4.0 for 32-bit, 5.2
# for 64-bit), and older systems refuse to load it with a clear message
# instead of failing on a missing import.
#
# The kit ships the build the Wine suites test (the same compiler options),
# with its debug information stripped: ZAVO_STRIP.
option(ZAVO_STRIP "Strip the symbols and debug information from Zavo.dll and Pelmo.exe" OFF)

function(zavo_windows_binary target rc_file)
  target_sources(${target} PRIVATE ${rc_file})
  target_link_libraries(${target} PRIVATE zavo_version)
  target_link_options(
    ${target}
    PRIVATE
    "LINKER:--major-subsystem-version,6"
    "LINKER:--minor-subsystem-version,0"
    "LINKER:--major-os-version,6"
    "LINKER:--minor-os-version,0"
    $<$<BOOL:${ZAVO_STRIP}>:-s>)
endfunction()
