# What `cmake --install` puts where (GNUInstallDirs), and the .deb that CPack
# makes of it. Two components: `runtime` (the programs, the systemd unit, the
# README with its pages, the copyright file, an example environment file and
# the drop-in that hands an instance its token: what the .deb carries) and
# `development` (the client libraries, their headers, the CMake package, the
# .pc files and the copyright file). The .deb alone also adds
# `deb`: /etc/skirmish.
include(CMakePackageConfigHelpers)

install(TARGETS skirmish-server skirmish-cli skirmish-bots
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET skirmish-replay)
  install(TARGETS skirmish-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# The dissector, where Wireshark looks for Lua plugins under the prefix,
# known only at install time: with the prefix /usr (the .deb) Debian's global
# folder, lib/<multiarch>/wireshark/plugins; elsewhere lib/wireshark/plugins,
# the personal folder when the prefix is $HOME/.local. A path given as
# SKIRMISH_WIRESHARK_PLUGIN_DIR (absolute, or under the prefix) wins.
set(SKIRMISH_WIRESHARK_PLUGIN_DIR "" CACHE STRING "Where make install puts the Wireshark dissector (default: see cmake/install.cmake)")
install(CODE "
  set(SKIRMISH_DISSECTOR \"${PROJECT_SOURCE_DIR}/tools/wireshark/skirmish.lua\")
  set(SKIRMISH_PLUGIN_DIR \"${SKIRMISH_WIRESHARK_PLUGIN_DIR}\")
  set(SKIRMISH_MULTIARCH \"${CMAKE_LIBRARY_ARCHITECTURE}\")
" COMPONENT runtime)
install(CODE [[
  set(plugins "${SKIRMISH_PLUGIN_DIR}")
  if(NOT plugins)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND SKIRMISH_MULTIARCH)
      set(plugins "${CMAKE_INSTALL_PREFIX}/lib/${SKIRMISH_MULTIARCH}/wireshark/plugins")
    else()
      set(plugins "${CMAKE_INSTALL_PREFIX}/lib/wireshark/plugins")
    endif()
  endif()
  if(NOT IS_ABSOLUTE "${plugins}")
    set(plugins "${CMAKE_INSTALL_PREFIX}/${plugins}")
  endif()
  file(INSTALL "${SKIRMISH_DISSECTOR}" DESTINATION "${plugins}")
  # Wireshark reads its global folder (the .deb's) and the personal one
  # ($HOME/.local/lib/wireshark/plugins); any other prefix's is not read.
  if(NOT plugins MATCHES "^/usr/lib/" AND NOT plugins STREQUAL "$ENV{HOME}/.local/lib/wireshark/plugins")
    message(STATUS "skirmish: Wireshark and tshark do not read ${plugins}: load the dissector with "
      "-X lua_script:${plugins}/skirmish.lua, or copy it to the folder `tshark -G folders` names \"Personal Lua Plugins\"")
  endif()
]] COMPONENT runtime)

# The unit names the server under the prefix it is installed into, known only
# at install time (`--prefix`, and /usr inside the .deb), so it is configured
# then. Each prefix gets a folder of its own, so that installs into several
# prefixes at once (the tests run them side by side) never share the file.
install(CODE "
  set(SKIRMISH_SERVER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skirmish-server\")
  set(SKIRMISH_DOCS \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  string(MD5 skirmish_unit_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(skirmish_unit \"${PROJECT_BINARY_DIR}/unit/\${skirmish_unit_key}/skirmish@.service\")
  configure_file(\"${PROJECT_SOURCE_DIR}/deploy/systemd/skirmish@.service.in\" \"\${skirmish_unit}\" @ONLY)
  file(INSTALL \"\${skirmish_unit}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
" COMPONENT runtime)

# The licence, in Debian's machine-readable copyright format, its text taken
# from LICENSE (the paragraphs after the copyright line, each line indented,
# blank lines as " .").
set(CPACK_PACKAGE_CONTACT "skirmish developers <skirmish@localhost>")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE SKIRMISH_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${SKIRMISH_LICENSE}")
set(SKIRMISH_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n+" "" SKIRMISH_LICENSE_TEXT "${SKIRMISH_LICENSE}")
string(STRIP "${SKIRMISH_LICENSE_TEXT}" SKIRMISH_LICENSE_TEXT)
string(REPLACE "\n" "\n " SKIRMISH_LICENSE_TEXT " ${SKIRMISH_LICENSE_TEXT}")
string(REPLACE "\n \n" "\n .\n" SKIRMISH_LICENSE_TEXT "${SKIRMISH_LICENSE_TEXT}")
configure_file(deploy/debian/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES README.md deploy/systemd/example.env deploy/systemd/tokens.conf ${PROJECT_BINARY_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The README's pages beside it, so that its links hold where it is installed.
install(FILES docs/operating.md docs/clients.md docs/performance.md docs/reliability.md docs/developing.md
  docs/spectator.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
# The libraries go into other programs, so the licence goes with them too.
install(FILES ${PROJECT_BINARY_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

# /etc/skirmish, where the unit looks for each port's options; in the .deb
# only, since `make install` into a prefix of the user's must not write /etc.
install(DIRECTORY DESTINATION /etc/skirmish COMPONENT deb EXCLUDE_FROM_ALL)

# The client library and what its headers include, under include/skirmish so
# that "client/client.h" does not claim a top-level name.
set_target_properties(skirmish_client PROPERTIES EXPORT_NAME client)
set_target_properties(skirmish_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(skirmish_common PROPERTIES EXPORT_NAME common)
install(TARGETS skirmish_client skirmish_platform skirmish_common
  EXPORT skirmishTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
set(SKIRMISH_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/skirmish)
install(FILES client/client.h client/client_event.h client/connection.h client/result.h client/update.h
  DESTINATION ${SKIRMISH_HEADER_DIR}/client COMPONENT development)
install(FILES common/address.h common/timestamp.h
  DESTINATION ${SKIRMISH_HEADER_DIR}/common COMPONENT development)
install(FILES protocol/wire.h protocol/requests.h
  DESTINATION ${SKIRMISH_HEADER_DIR}/protocol COMPONENT development)
install(FILES platform/platform.h platform/address_text.h
  DESTINATION ${SKIRMISH_HEADER_DIR}/platform COMPONENT development)

set(SKIRMISH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/skirmish)
install(EXPORT skirmishTargets NAMESPACE skirmish::
  DESTINATION ${SKIRMISH_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/skirmishConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/skirmishConfig.cmake
  INSTALL_DESTINATION ${SKIRMISH_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/skirmishConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/skirmishConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/skirmishConfigVersion.cmake
  DESTINATION ${SKIRMISH_CMAKE_DIR} COMPONENT development)

# skirmish.pc finds the prefix from its own place (pkg-config's ${pcfiledir}),
# so `cmake --install --prefix DIR` and a moved tree still work.
file(RELATIVE_PATH SKIRMISH_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/skirmish.pc.in ${CMAKE_CURRENT_BINARY_DIR}/skirmish.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/skirmish.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# `make package`: build/skirmish_<version>_amd64.deb with the runtime component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skirmish)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dedicated match server for a multiplayer 3D shooter, with its client tools")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: /bin/kill, which the unit's reload runs (a minimal
# Debian has no kill outside procps).
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Installed with DESTDIR, so that the prefix the unit is configured with is
# /usr, not the staging folder, and /etc/skirmish lands in the package.
set(CPACK_SET_DESTDIR ON)
# One package: the runtime component and /etc/skirmish.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
include(CPack)
