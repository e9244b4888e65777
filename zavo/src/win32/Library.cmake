# Windows properties of the zavo target, included by zavo/CMakeLists.txt:
# the file is Zavo.dll with the import library libzavo.dll.a beside it, the
# exports and their ordinals come from the .def file, and the compiler's
# runtimes are linked in so the DLL needs only system DLLs.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZAVO_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/zavo32.def)
  set(ZAVO_DLLTOOL_MACHINE i386 -k)
  target_link_options(zavo PRIVATE "LINKER:--kill-at")
  # The linker's import library would name the functions without their @n
  # decoration, which stdcall callers compiled against zavo.h do not look
  # for; dlltool's keeps the decorated symbols and imports the plain names.
  add_custom_command(
    TARGET zavo
    POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at -d ${ZAVO_DEF_FILE} -D Zavo.dll -l $<TARGET_LINKER_FILE:zavo>
    VERBATIM)
else()
  set(ZAVO_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/zavo64.def)
  set(ZAVO_DLLTOOL_MACHINE i386:x86-64)
endif()
target_sources(zavo PRIVATE ${ZAVO_DEF_FILE})
set_target_properties(
  zavo
  PROPERTIES OUTPUT_NAME Zavo
             PREFIX ""
             ARCHIVE_OUTPUT_NAME zavo
             IMPORT_PREFIX lib
             IMPORT_SUFFIX .dll.a
             ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_link_options(zavo PRIVATE -static "LINKER:--no-undefined")
zavo_windows_binary(zavo ${CMAKE_CURRENT_LIST_DIR}/zavo_version.rc)

# Zavo.lib, the import library MSVC and clang-cl hosts link against, from
# the same .def. For 32-bit hosts it holds the decorated symbols their
# compilers emit for stdcall calls (_openCom@8) and imports the plain names
# the DLL exports.
find_program(ZAVO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(ZAVO_LLVM_DLLTOOL)
  set(ZAVO_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/Zavo.lib CACHE INTERNAL "Zavo.lib, for the tests and the kit")
  add_custom_command(
    OUTPUT ${ZAVO_MSVC_IMPORT_LIB}
    COMMAND ${ZAVO_LLVM_DLLTOOL} -m ${ZAVO_DLLTOOL_MACHINE} -D Zavo.dll -d ${ZAVO_DEF_FILE} -l
            ${ZAVO_MSVC_IMPORT_LIB}
    DEPENDS ${ZAVO_DEF_FILE}
    COMMENT "Import library for MSVC hosts: Zavo.lib"
    VERBATIM)
  add_custom_target(zavo_msvc_import_lib ALL DEPENDS ${ZAVO_MSVC_IMPORT_LIB})
endif()
