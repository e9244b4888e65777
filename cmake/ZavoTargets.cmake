# The project's one set of warnings, and the sanitizer switch, applied per
# target rather than through global flags. Warnings stop the build only
# where the project's own presets ask for it (ZAVO_WERROR): a packager's or
# user's compiler may warn about things ours does not, and must still build.
option(ZAVO_WERROR "Treat compiler warnings as errors (on in the project's presets)" OFF)
set(ZAVO_WARNINGS
    -Wall
    -Wextra
    -Wpedantic
    -Wshadow
    -Wconversion
    -Wsign-conversion
    -Wcast-qual
    -Wformat=2
    -Wimplicit-fallthrough
    -Wnull-dereference
    -Wdouble-promotion
    -Wundef)
if(ZAVO_WERROR)
  list(APPEND ZAVO_WARNINGS -Werror)
endif()
# What Debian asks of packaged programs: checked buffer functions where
# the size is known, a stack guard, and relocations read-only and resolved
# at start (bind now). On in the release preset, which the packages come
# from; fortifying needs optimisation, so a Debug build leaves it out.
option(ZAVO_HARDEN "Build with the distribution's hardening flags (fortify, stack protector, RELRO, bind now)" OFF)
set(ZAVO_HARDEN_COMPILE -U_FORTIFY_SOURCE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong)
set(ZAVO_HARDEN_LINK LINKER:-z,relro LINKER:-z,now)

set(ZAVO_CXX_WARNINGS -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)

function(zavo_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZAVO_WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:${ZAVO_CXX_WARNINGS}>)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  if(ZAVO_HARDEN AND NOT WIN32)
    target_compile_options(${target} PRIVATE ${ZAVO_HARDEN_COMPILE})
    target_link_options(${target} PRIVATE ${ZAVO_HARDEN_LINK})
  endif()
  if(ZAVO_BUILD_FUZZ)
    # Coverage for libFuzzer on everything the targets link; the targets
    # themselves add the fuzzer's main.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(ZAVO_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(ZAVO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
