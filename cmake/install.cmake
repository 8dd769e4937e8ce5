# What `cmake --install` puts where (GNUInstallDirs), and the .deb that CPack
# makes of it. Two components: `runtime` (the programs, the systemd unit, the
# README and an example environment file: what the .deb carries) and
# `development` (the client library, its headers, the CMake package and
# skirmish.pc).
include(CMakePackageConfigHelpers)

install(TARGETS skirmish-server skirmish-cli skirmish-bots
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES deploy/systemd/skirmish@.service
  DESTINATION lib/systemd/system COMPONENT runtime)
install(FILES README.md deploy/systemd/example.env
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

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
install(FILES platform/platform.h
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dedicated match server for a multiplayer 3D shooter, with its client tools")
set(CPACK_PACKAGE_CONTACT "skirmish developers <skirmish@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# One package of the runtime component alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
include(CPack)
