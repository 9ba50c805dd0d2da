# Installing the console, and its Debian package (CPack; `cpack -G DEB` in the build folder makes
# it, with the name, version and description of the top-level CMakeLists.txt).
#
# The program and its window module go to lib/dravenley-control-console together, because the
# program loads the module from its own folder; bin/dravenley-console is a link to the program. The
# desktop entry and the icons (icons/ beside this configuration, drawn from ui/assets/logo.svg)
# put the console in a desktop's menu. The hardware-test program is not installed.
set(CONSOLE_INSTALL_FOLDER "lib/${CONSOLE_PACKAGE_NAME}")
install(TARGETS dravenley-console RUNTIME DESTINATION ${CONSOLE_INSTALL_FOLDER})
if(CONSOLE_WINDOW)
  install(TARGETS dravenley-console-window LIBRARY DESTINATION ${CONSOLE_INSTALL_FOLDER})
endif()

set(CONSOLE_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${CONSOLE_PACKAGING_DIR})
# A relative link, so it holds wherever the package's prefix puts both folders.
file(CREATE_LINK ../${CONSOLE_INSTALL_FOLDER}/dravenley-console ${CONSOLE_PACKAGING_DIR}/dravenley-console SYMBOLIC)
install(FILES ${CONSOLE_PACKAGING_DIR}/dravenley-console DESTINATION bin)

configure_file(${PROJECT_SOURCE_DIR}/packaging/dravenley-control-console.desktop.in
               ${CONSOLE_PACKAGING_DIR}/${CONSOLE_PACKAGE_NAME}.desktop @ONLY)
install(FILES ${CONSOLE_PACKAGING_DIR}/${CONSOLE_PACKAGE_NAME}.desktop DESTINATION share/applications)

# icons/NAME.png into the hicolor theme's folder of that size, under the name the entry gives.
foreach(icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:128x128@2")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}.png DESTINATION share/icons/hicolor/${size}/apps
          RENAME ${CONSOLE_PACKAGE_NAME}.png)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${CONSOLE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${CONSOLE_VERSION}")
set(CPACK_PACKAGE_VENDOR "${CONSOLE_MAKER}")
set(CPACK_PACKAGE_CONTACT "${CONSOLE_MAKER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_NAME "${CONSOLE_PACKAGE_NAME}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${CONSOLE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries' packages, found by dpkg-shlibdeps
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
