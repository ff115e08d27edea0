# Install rules and the Debian package. Included from the top-level
# CMakeLists.txt after the targets are defined:
#
#   cmake --build build && (cd build && cpack -G DEB)
#
# gives build/brindle_<version>_<arch>.deb. The wizard is installed only when
# it was built (Qt 6 found); the command line always is.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Executables.
install(TARGETS brindle-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brindle)
  install(TARGETS brindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Shared data: <prefix>/share/brindle/ holds the default signature settings,
# the user guide the wizard opens from its Help menu, the README and the
# icons the wizard falls back on when the desktop theme lacks one.
set(BRINDLE_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle)
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(BRINDLE_BUILT_SETTINGS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/FileSetting.txt)
else()
  set(BRINDLE_BUILT_SETTINGS ${CMAKE_BINARY_DIR}/bin/FileSetting.txt)
endif()
install(FILES ${BRINDLE_BUILT_SETTINGS} DESTINATION ${BRINDLE_DATA_DESTINATION})
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/user-guide.md
  ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${BRINDLE_DATA_DESTINATION})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/fallback/
  DESTINATION ${BRINDLE_DATA_DESTINATION}/icons
  FILES_MATCHING PATTERN "*.svg")

# Desktop integration: the menu entry and the application icon.
install(FILES ${PROJECT_SOURCE_DIR}/data/brindle.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/brindle.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/brindle-128.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
  RENAME brindle.png)

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brindle")
set(CPACK_PACKAGE_VENDOR "Brindle developers")
set(CPACK_PACKAGE_CONTACT "Brindle developers <brindle@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data recovery for VHDX virtual disks")
# Lines of the long description are kept short, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Brindle recovers files from VHDX and AVHDX virtual-disk files."
  "It finds the volumes on the virtual disk (from the partition tables or"
  "by a sweep for boot records), reads NTFS, FAT12/16/32, exFAT, ext2/3/4"
  "and HFS+ volumes in a standard, advanced or deep mode, saves the chosen"
  "files with a report, carves files by their signatures, and exports the"
  "whole virtual disk as a flat image. The container is only ever read."
  "The package holds the command line brindle-cli and, when it was built,"
  "the wizard brindle.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "brindle")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindle developers <brindle@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps works out the run-time libraries (Qt, OpenSSL, the C++
# library) from the installed executables.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET brindle)
  # Qt loads SVG icons (ours and most themes') through a plugin that no
  # executable links against, so dpkg-shlibdeps cannot see it: without it
  # every SVG icon comes out empty.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
