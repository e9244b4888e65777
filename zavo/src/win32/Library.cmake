# Windows properties of the zavo target, included by zavo/CMakeLists.txt:
# the file is Zavo.dll with the import library libzavo.dll.a beside it, the
# exports and their ordinals come from the .def file, and the compiler's
# runtimes are linked in so the DLL needs only system DLLs.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZAVO_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/zavo32.def)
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
