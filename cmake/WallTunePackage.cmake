# Install rules and the Debian package (CPack): the three programs, the
# desktop entry and icon, the colour meter's udev rule and the service
# tool's man page. `scripts/package` builds build/walltune_<version>_amd64.deb.
include(GNUInstallDirs)

install(TARGETS walltune-ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/walltune-ctl.1 ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1
  COMMENT "walltune-ctl man page")
add_custom_target(walltune_man ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/walltune-ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# udev looks in /usr/lib/udev/rules.d as well as /lib/udev/rules.d.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-walltune-i1d3.rules DESTINATION lib/udev/rules.d)

if(NOT WALLTUNE_CORE_ONLY)
  install(TARGETS walltune walltune-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/walltune.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME walltune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "WallTune")
set(CPACK_PACKAGE_CONTACT "WallTune developers <walltune@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video wall calibration with an i1Display3 colorimeter")
set(CPACK_PACKAGE_DESCRIPTION
  "WallTune calibrates a video wall of up to 15 x 15 displays on one RS-232 line, measured one by one with an X-Rite i1Display3, so that every display shows the same white point, tone curve and luminance. Also walltune-ctl, the service tool, and walltune-sim, a virtual wall.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
