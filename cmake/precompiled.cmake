# Precompiled headers for the heaviest third-party headers: the JSON DOM, fmt and the standard
# headers nearly every file includes; GoogleTest for the test programs and the HTTP server for the
# doors. Each target builds its own, so its flags always match. Off by default: with fmt's header
# precompiled ahead of a file's own includes, brv-weigh/src/reading.cpp no longer finds the ostream
# formatter for std::quoted; -DCONSOLE_PCH=ON once every file builds that way.
option(CONSOLE_PCH "Precompile the heaviest third-party headers" OFF)

set(CONSOLE_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <vector>)

# console_precompile(target [extra headers...])
function(console_precompile target)
  if(CONSOLE_PCH)
    target_precompile_headers(${target} PRIVATE ${CONSOLE_PCH_HEADERS} ${ARGN})
    if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Lets the compiler cache see through the precompiled header.
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()
