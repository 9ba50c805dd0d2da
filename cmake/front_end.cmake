# The front end and the window: the asset table compiled from ui/ (CONSOLE_UI), the page scripts the
# doors add, and the GTK 3 + WebKitGTK 4.1 window door (CONSOLE_WINDOW).
#   console_front_end   the asset table and its serving rules (both doors use it)
#   console_window      the window door (only with CONSOLE_WINDOW)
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
  set(PAGE_SCRIPT_SOURCES ${PAGE_SCRIPT_SOURCES} ${output} PARENT_SCOPE)
endfunction()
embed_page_script(bridge_shim)
embed_page_script(window_api)

add_library(console_front_end STATIC ${PROJECT_SOURCE_DIR}/src/host/asset_table.cpp ${ASSET_TABLE_CPP}
            ${PAGE_SCRIPT_SOURCES})
target_include_directories(console_front_end PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(console_front_end PRIVATE ${CONSOLE_WARNINGS})
target_link_libraries(console_front_end PRIVATE PkgConfig::BROTLIDEC)

if(CONSOLE_WINDOW)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
  file(GLOB CONSOLE_WINDOW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/host/window*.cpp)
  add_library(console_window STATIC ${CONSOLE_WINDOW_SOURCES})
  target_compile_options(console_window PRIVATE ${CONSOLE_WARNINGS})
  target_link_libraries(console_window PUBLIC console_host console_front_end PkgConfig::WEBKIT)
  target_compile_definitions(console_window PUBLIC CONSOLE_WINDOW=1)
endif()
