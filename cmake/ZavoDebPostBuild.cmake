# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the built packages. CPack gives
# every package with a shared library in /usr/lib a postinst and a postrm
# that call ldconfig; the runtime package declares the ldconfig trigger
# instead (packaging/linux/triggers), which dpkg runs once per run, so the
# two scripts are taken out again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_zavo_name "${deb}" NAME)
  if(NOT _zavo_name MATCHES "^${CPACK_ZAVO_RUNTIME_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(_zavo_tree "${deb}.tree")
  file(REMOVE_RECURSE "${_zavo_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${_zavo_tree}" RESULT_VARIABLE _zavo_failed)
  if(_zavo_failed)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${deb}")
  endif()
  file(REMOVE "${_zavo_tree}/DEBIAN/postinst" "${_zavo_tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${_zavo_tree}" "${deb}" OUTPUT_QUIET
                  RESULT_VARIABLE _zavo_failed)
  file(REMOVE_RECURSE "${_zavo_tree}")
  if(_zavo_failed)
    message(FATAL_ERROR "dpkg-deb cannot rebuild ${deb}")
  endif()
endforeach()
