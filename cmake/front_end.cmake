# The front end and the window: the asset table compiled from ui/ (CONSOLE_UI), the page scripts the
# doors add, and the GTK 3 + WebKitGTK 4.1 window door (CONSOLE_WINDOW).
#   console_front_end   the asset table and its serving rules (both doors use it)
#   console_window      the window door linked in whole, for its test program (only with CONSOLE_WINDOW)
#   dravenley-console-window  the window door as the module the programs load (only with CONSOLE_WINDOW)
option(CONSOLE_UI "Compile the web front end (ui/) into the programs" ON)
option(CONSOLE_WINDOW "Build the window door (GTK 3 + WebKitGTK 4.1)" ON)

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(FRONT_END_GENERATED ${PROJECT_BINARY_DIR}/generated/front_end)
set(ASSET_TABLE_CPP ${FRONT_END_GENERATED}/asset_table_data.cpp)
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(CONSOLE_UI)
  find_program(BROTLI_PROGRAM brotli REQUIRED)
  file(GLOB_RECURSE UI_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS ${UI_DIR}/*)
  set(EMBED_EMPTY OFF)
else()
  set(UI_FILES "")
  set(BROTLI_PROGRAM "")
  set(EMBED_EMPTY ON)
endif()
add_custom_command(
  OUTPUT ${ASSET_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI=${UI_DIR} -DSTREAMS=${FRONT_END_GENERATED}/streams -DOUTPUT=${ASSET_TABLE_CPP}
          -DBROTLI=${BROTLI_PROGRAM} -DEMPTY=${EMBED_EMPTY} -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${UI_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake ${PROJECT_SOURCE_DIR}/cmake/generated_source.cmake
  COMMENT "Compressing ui/ into the asset table"
  VERBATIM)

# The scripts each door puts into the page before the page's own: the bridge's shim, the window's API.
function(embed_page_script name)
  set(output ${FRONT_END_GENERATED}/${name}_js.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/src/host/${name}.js -DOUTPUT=${output}
            -DNAMESPACE=host::assets -DFUNCTION=${name}_js -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/src/host/${name}.js ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding src/host/${name}.js"
    VERBATIM)
  set(${name}_SOURCE ${output} PARENT_SCOPE)
endfunction()
embed_page_script(bridge_shim)
embed_page_script(window_api)

add_library(console_front_end STATIC ${PROJECT_SOURCE_DIR}/src/host/asset_table.cpp ${ASSET_TABLE_CPP}
            ${bridge_shim_SOURCE})
target_include_directories(console_front_end PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(console_front_end PRIVATE ${CONSOLE_WARNINGS})
target_link_libraries(console_front_end PRIVATE PkgConfig::BROTLIDEC)

if(CONSOLE_WINDOW)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
  # The window's code, compiled once, position-independent so that the module can take it.
  add_library(console_window_objects OBJECT ${PROJECT_SOURCE_DIR}/src/host/window.cpp
              ${PROJECT_SOURCE_DIR}/src/host/window_entry.cpp ${window_api_SOURCE})
  set_target_properties(console_window_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(console_window_objects PRIVATE ${CONSOLE_WARNINGS})
  target_link_libraries(console_window_objects PRIVATE console_host PkgConfig::WEBKIT)

  # The window door as the programs load it: a module beside them, opened only for the window, so
  # the other doors never map GTK or WebKit. The rest of the console it calls comes from the
  # program that loads it (the programs export their symbols).
  add_library(dravenley-console-window MODULE $<TARGET_OBJECTS:console_window_objects>)
  set_target_properties(dravenley-console-window PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(dravenley-console-window PRIVATE PkgConfig::WEBKIT fmt::fmt)

  # The same code linked in whole, for the window's own test program.
  add_library(console_window STATIC $<TARGET_OBJECTS:console_window_objects>)
  target_link_libraries(console_window PUBLIC console_host console_front_end PkgConfig::WEBKIT)
endif()
