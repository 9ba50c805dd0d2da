# Unity builds: a target's sources are compiled in batches, each batch one translation unit that
# includes its files one after the other, so the standard library, fmt, nlohmann/json, GoogleTest
# and the console's own headers are parsed once per batch rather than once per file. Most of a
# cold build's time went into those headers.
#
# In a batch, what a file keeps to itself (an anonymous namespace's names, `static` functions,
# const and constexpr variables, macros) meets the next file's, and a `using` at namespace scope
# changes how the next file's names are found. The batches are therefore made when the build is
# configured (./test.sh and ./run.sh, through scripts/configure, configure again whenever a C++
# file changed since), by cmake/unity_groups.py: files go together, in the target's order, up to
# CONSOLE_UNITY_BATCH a batch, only with files of the same `using`s and none of the same names; a
# file that fits no batch compiles alone. A new file finds its place the same way. Its reading is
# rough; a file it places wrongly goes into CONSOLE_UNITY_SKIP below, or gets a name of its own.
#
# -DCONSOLE_UNITY=OFF compiles every file alone (a check that each file includes what it uses).
option(CONSOLE_UNITY "Compile the larger targets in batches of files (unity build)" ON)
set(CONSOLE_UNITY_BATCH 8 CACHE STRING "Files per unity batch")

if(CONSOLE_UNITY)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python 3: every file compiles alone")
    set(CONSOLE_UNITY OFF)
  endif()
endif()

# In a batch a file is no longer the main file, and g++ then warns about a class of the file's own
# (an anonymous namespace) used by a member of a named class the file defines, which is what such a
# file is for.
if(CONSOLE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND CONSOLE_WARNINGS -Wno-subobject-linkage)
endif()

# Files always compiled alone, relative to the project's root.
set(CONSOLE_UNITY_SKIP
)

# Compiles `target` in batches. Generated sources (embedded texts, the dependency lock written at
# every build) stay out of the batches, so rewriting one never recompiles its neighbours.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py)

function(console_unity target)
  if(NOT CONSOLE_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(listed "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(generated OR relative IN_LIST CONSOLE_UNITY_SKIP OR NOT path MATCHES "\\.(cpp|cc|cxx)$")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      string(APPEND listed "${path}\n")
    endif()
  endforeach()
  set(list_file ${PROJECT_BINARY_DIR}/unity/${target}.sources)
  set(group_file ${PROJECT_BINARY_DIR}/unity/${target}.groups)
  file(WRITE ${list_file} "${listed}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${list_file} ${group_file}
            ${CONSOLE_UNITY_BATCH}
    RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "cmake/unity_groups.py failed for ${target}: its files compile alone")
    return()
  endif()
  file(STRINGS ${group_file} rows)
  foreach(row IN LISTS rows)
    string(FIND "${row}" "\t" tab)
    string(SUBSTRING "${row}" 0 ${tab} group)
    math(EXPR from "${tab} + 1")
    string(SUBSTRING "${row}" ${from} -1 path)
    if(group STREQUAL "")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${group}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
