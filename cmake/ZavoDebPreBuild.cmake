# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged packages before they
# are built: strips every ELF file as Debian's own packaging does, which
# also drops the compilers' version notes (.comment, .note) that a
# package has no use for. The programs keep their symbol table; the shared
# library keeps only what linking against it needs.
file(GLOB_RECURSE _zavo_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS _zavo_staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" _zavo_magic LIMIT 4 HEX)
  if(NOT _zavo_magic STREQUAL "7f454c46")
    continue()
  endif()
  set(_zavo_strip_args --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9]+)*$")
    list(APPEND _zavo_strip_args --strip-unneeded)
  endif()
  execute_process(COMMAND "${CPACK_ZAVO_STRIP}" ${_zavo_strip_args} "${file}" RESULT_VARIABLE _zavo_failed)
  if(_zavo_failed)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endforeach()
