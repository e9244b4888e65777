# The Debian packages, one per install component, built with CPack:
#
#   libzavo1     runtime   the shared library (SONAME libzavo.so.1)
#   libzavo-dev  dev       header, libzavo.so, CMake package, pkg-config module
#   pelmo        console   the technician's console
#   zavo-tools   tools     the device simulator and the terminal tools
#
# Dependencies on system libraries come from dpkg-shlibdeps; the ones on
# libzavo1 from the components' dependencies, exact to the version, since
# the packages are always built and installed together.
if(WIN32)
  return()
endif()

set(ZAVO_DEB_PACKAGES runtime:libzavo1 dev:libzavo-dev console:pelmo tools:zavo-tools)
# The packaging's own revision of this version: raise it when the packages
# change and the program does not; back to 1 with a new version.
set(ZAVO_DEB_REVISION 1)
set(ZAVO_DEB_VERSION ${PROJECT_VERSION}-${ZAVO_DEB_REVISION})

# The changelog's newest entry is this version: a package whose changelog
# says otherwise confuses every tool that reads it.
file(STRINGS ${ZAVO_PACKAGING_DIR}/changelog _zavo_changelog_head LIMIT_COUNT 1)
if(NOT _zavo_changelog_head MATCHES "^zavo \\(${ZAVO_DEB_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog starts with '${_zavo_changelog_head}'; "
                      "add an entry for ${ZAVO_DEB_VERSION} at its top")
endif()
execute_process(COMMAND gzip -9nc ${ZAVO_PACKAGING_DIR}/changelog OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz
                RESULT_VARIABLE _zavo_gzip_failed)
if(_zavo_gzip_failed)
  message(FATAL_ERROR "gzip failed on packaging/linux/changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZAVO_PACKAGING_DIR}/changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavo)
set(CPACK_PACKAGE_VENDOR "Zavo developers")
set(CPACK_PACKAGE_CONTACT "Zavo developers <zavo-dev@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZAVO_DEB_REVISION})
# Each package's description below starts with its own summary line; CPack
# puts the project-wide summary in front of it unless that is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install through DESTDIR, so that the install-time prefix the pkg-config
# module is written with is /usr and not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# Stripped the way Debian strips (cmake/ZavoDebPreBuild.cmake), and the
# runtime package left with its ldconfig trigger only
# (cmake/ZavoDebPostBuild.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_ZAVO_STRIP ${CMAKE_STRIP})
set(CPACK_ZAVO_RUNTIME_PACKAGE libzavo1)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZavoDebPreBuild.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZavoDebPostBuild.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps runs in each package's staging directory and must find
# libzavo.so.1 in the runtime package's one beside it; the dependency on
# libzavo1 itself comes from the components.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libzavo1 says which library it provides, for packages built against it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_COMPONENTS_ALL)
foreach(pair ${ZAVO_DEB_PACKAGES})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  string(TOUPPER ${component} COMPONENT)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz ${ZAVO_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The exports and the version each arrived in, so that a package built
# against libzavo1 depends on the oldest version that has what it uses.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZAVO_PACKAGING_DIR}/triggers ${ZAVO_PACKAGING_DIR}/symbols)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "link to the caller keypads and evaluators on a serial line
Zavo owns the serial line shared by the counter's caller keypads and
customer evaluators, speaks their framed byte protocol, answers the
keypads and reports every accepted call to a window of the host.

This package holds the shared library.")

set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The package carries the Python package too; a C host needs no Python.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "python3:any")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "link to the caller keypads and evaluators (development files)
Zavo owns the serial line shared by the counter's caller keypads and
customer evaluators.

This package holds what a host is built with: the header zavo.h, the
CMake package (find_package(Zavo), target Zavo::zavo), the pkg-config
module zavo, an example host, and the Python package zavo.")

set(CPACK_COMPONENT_CONSOLE_DEPENDS runtime)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION utils)
# The console's texts are Chinese: without a font that has them its labels
# are empty boxes, and without Qt's translations its dialogs' standard
# buttons are in English.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "technician's console for the caller keypads and evaluators
Pelmo opens the serial line of the counter's caller keypads and customer
evaluators through the Zavo library, sends display data by hand and logs
every call the keypads report.")

# The terminal tool talks to the line through the library; the simulator
# does not need it.
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "device simulator and terminal tools for the Zavo keypad link
zavo-sim plays the caller keypads and evaluators at the far end of a serial
line or pseudo-terminal, so hosts and the Pelmo console run without
hardware. The terminal tool zavo opens ports, sends commands and watches
the line from a shell, also a running host's, and writes capture files that
Wireshark reads with the dissector shipped here. zavo metrics exports the
running hosts' lines to Prometheus, over HTTP or through node_exporter's
textfile collector; alert rules and a systemd service for it ship here too.")
# The dissector is of use only with Wireshark, the exporter's rules and
# textfile only with Prometheus and its node exporter.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "wireshark | tshark, prometheus, prometheus-node-exporter")

include(CPack)
