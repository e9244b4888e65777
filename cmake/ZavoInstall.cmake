# Where everything is installed, and how hosts find the library afterwards:
# a CMake package (find_package(Zavo 1.1) and Zavo::zavo) and a pkg-config
# module (zavo). Components: runtime (the shared library), dev (header,
# link-time name, CMake package, pkg-config module, example), console (Pelmo
# with its menu entry, icon and manual page) and tools (zavo-sim, and the
# terminal tool, which installs itself into this component).
#
# Included twice: before the targets exist, for the install directories and
# the programs' run path; then zavo_install_rules() once they all exist.
include(GNUInstallDirs)

# Programs find the library beside them ($ORIGIN/../lib) wherever the tree is
# unpacked, unless it goes to a directory the loader searches anyway: the
# Debian packages, installed under /usr, carry no run path at all.
if(NOT WIN32 AND NOT CMAKE_INSTALL_RPATH)
  list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _zavo_system_libdir)
  if(_zavo_system_libdir EQUAL -1)
    file(RELATIVE_PATH _zavo_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(CMAKE_INSTALL_RPATH "$ORIGIN/${_zavo_bin_to_lib}")
  endif()
endif()

set(ZAVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(ZAVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zavo)

# A manual page, with the version filled in, compressed as Debian installs
# them (gzip -n: no time stamp, so packages build the same twice).
function(zavo_install_man_page source component)
  get_filename_component(name ${source} NAME_WLE)
  string(REGEX MATCH "[0-9]+$" section ${name})
  string(TIMESTAMP ZAVO_MAN_DATE "%Y-%m-%d" UTC)
  configure_file(${source} ${PROJECT_BINARY_DIR}/man/${name} @ONLY)
  execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/man/${name} OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${name}.gz
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on the manual page ${name}")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

function(zavo_install_rules)
  add_library(Zavo::zavo ALIAS zavo)
  # The library itself needs no run path: it links nothing of this project.
  set_target_properties(zavo PROPERTIES INSTALL_RPATH "")

  install(
    TARGETS zavo
    EXPORT ZavoTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/zavo/include/zavo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

  # The CMake package, installed and for hosts that build against this tree.
  install(EXPORT ZavoTargets NAMESPACE Zavo:: DESTINATION ${ZAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)
  export(EXPORT ZavoTargets NAMESPACE Zavo:: FILE ${PROJECT_BINARY_DIR}/ZavoTargets.cmake)
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${ZAVO_PACKAGING_DIR}/ZavoConfig.cmake.in ${PROJECT_BINARY_DIR}/ZavoConfig.cmake
                                INSTALL_DESTINATION ${ZAVO_CMAKE_PACKAGE_DIR})
  # A host written for 1.1 works with every later 1.x; 2.0 may break it.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZavoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ZavoConfig.cmake ${PROJECT_BINARY_DIR}/ZavoConfigVersion.cmake
          DESTINATION ${ZAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)

  if(WIN32)
    return()
  endif()

  # The pkg-config module names the prefix the tree is really installed to,
  # which is only known at install time: cmake --install --prefix, or the
  # packages' /usr (they install through DESTDIR).
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(ZAVO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(ZAVO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(ZAVO_PC_PREFIX "@ZAVO_PC_PREFIX@")
  configure_file(${ZAVO_PACKAGING_DIR}/zavo.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/zavo.pc.in @ONLY)
  install(
    CODE "file(READ \"${PROJECT_BINARY_DIR}/pkgconfig/zavo.pc.in\" pc)
      string(REPLACE \"@ZAVO_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
      file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/zavo.pc\" \"\${pc}\")"
    COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/zavo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libzavo-dev/examples
          COMPONENT dev)

  if(TARGET Pelmo)
    install(TARGETS Pelmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
    install(FILES ${ZAVO_PACKAGING_DIR}/pelmo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT console)
    install(FILES ${ZAVO_PACKAGING_DIR}/pelmo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            COMPONENT console)
    zavo_install_man_page(${ZAVO_PACKAGING_DIR}/man/Pelmo.1.in console)
  endif()
  if(TARGET zavo-sim)
    install(TARGETS zavo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    zavo_install_man_page(${ZAVO_PACKAGING_DIR}/man/zavo-sim.1.in tools)
  endif()
endfunction()
