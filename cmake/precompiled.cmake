# Precompiled headers for the heaviest third-party headers: the JSON DOM, fmt and the standard
# headers nearly every file includes. console_common precompiles them once and every library layer
# (and the weighing library) reuses that one header, so a cold build pays for it once; the test
# programs precompile GoogleTest and GoogleMock on top. The HTTP library's header stays out: only
# a handful of files include it, fewer than a precompiled header of its own would pay for.
#
# Off by default (-DCONSOLE_PCH=ON turns it on) until a whole build and test run with it on has
# passed here; the fuzz build (clang, one program per folder) gains nothing from it either way.
option(CONSOLE_PCH "Precompile the heaviest third-party headers" OFF)

set(CONSOLE_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <vector>)

# console_precompile(target [extra headers...])
# With extra headers the target builds its own precompiled header (the common ones and the extra);
# without, it reuses console_common's, which needs the same compile options (every library layer
# has them: the warnings and the global flags).
function(console_precompile target)
  if(NOT CONSOLE_PCH)
    return()
  endif()
  if(ARGN OR target STREQUAL "console_common")
    target_precompile_headers(${target} PRIVATE ${CONSOLE_PCH_HEADERS} ${ARGN})
    if(target STREQUAL "console_common")
      # -pthread (it defines _REENTRANT) on every file built on the common layer, as RE2 and
      # GoogleTest bring it to most of them anyway: a precompiled header is used only by files
      # compiled with the same macros.
      target_compile_options(console_common PUBLIC -pthread)
    endif()
  else()
    target_precompile_headers(${target} REUSE_FROM console_common)
  endif()
  if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Lets the compiler cache see through the precompiled header.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
