# Installation and the Debian packages. Programs go to bin/, the libraries to lib/sptavrel/
# (private: nothing else links them; RUNPATH $ORIGIN finds them beside each other, and smshost's
# $ORIGIN/../lib/sptavrel finds them from bin/), the database packages to share/sptavrel/db, and
# the service's files under lib/ and share/ of the prefix.
include(GNUInstallDirs)

# The build tree answers the same paths as an installed tree: build/share/sptavrel/db is the
# sources' db/, so `smshost db init` works from either.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/sptavrel)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/db ${CMAKE_BINARY_DIR}/share/sptavrel/db SYMBOLIC)

set(SPTAVREL_LIBDIR lib/sptavrel)

install(TARGETS smshost tavrel-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS SPTavrel TavrelWebservice LIBRARY DESTINATION ${SPTAVREL_LIBDIR} COMPONENT host)
if(TARGET SPTavrelUi)
  install(TARGETS SPTavrelUi LIBRARY DESTINATION ${SPTAVREL_LIBDIR} COMPONENT dialog)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/ DESTINATION share/sptavrel/db COMPONENT host
  FILES_MATCHING PATTERN "*.sql")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/smshost.ini ${CMAKE_SOURCE_DIR}/packaging/Tavrel.ini
  DESTINATION share/sptavrel/examples COMPONENT host)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sptavrel.sysusers RENAME sptavrel.conf
  DESTINATION lib/sysusers.d COMPONENT host)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sptavrel.tmpfiles RENAME sptavrel.conf
  DESTINATION lib/tmpfiles.d COMPONENT host)
# Manual pages are installed compressed, as Debian's policy and man-db expect: smshost.1.gz,
# made at build time with gzip -n (no name or time inside, so that the package is reproducible).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(SMSHOST_MAN ${CMAKE_BINARY_DIR}/share/man/man1/smshost.1)
add_custom_command(OUTPUT ${SMSHOST_MAN}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/smshost.1 ${SMSHOST_MAN}
  COMMAND ${GZIP_PROGRAM} -9nf ${SMSHOST_MAN}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/smshost.1 VERBATIM)
add_custom_target(smshost_man ALL DEPENDS ${SMSHOST_MAN}.gz)
install(FILES ${SMSHOST_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sptavrel
  COMPONENT host)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sptavrel/docs
  COMPONENT host)
# The unit names the program by its installed path, known only when installing (--prefix, or the
# package's prefix under DESTDIR).
install(CODE "
  set(SMSHOST_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/smshost\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/smshost.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/smshost.service.in\" \"\${unit}\" @ONLY)
" COMPONENT host)

# cpack -G DEB: sptavrel (the host, the channel, the simulator, the service's files) and
# sptavrel-dialog (the Qt settings dialog, which a headless server does without).
set(CPACK_PACKAGE_NAME sptavrel)
set(CPACK_PACKAGE_VENDOR "SPTavrel")
set(CPACK_PACKAGE_CONTACT "SPTavrel maintainers <sptavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS service host with the SPTavrel channel for the Tavrel gateway")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL host dialog)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/lib "$<TARGET_FILE_DIR:SPTavrel>")
set(CPACK_DEBIAN_HOST_PACKAGE_NAME sptavrel)
set(CPACK_COMPONENT_HOST_DESCRIPTION
  "smshost, libSPTavrel.so, the gateway client, the gateway simulator, the PostgreSQL packages, the systemd unit and the sample configuration.")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "postgresql-client")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "sptavrel-dialog, postgresql")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/prerm")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME sptavrel-dialog)
set(CPACK_COMPONENT_DIALOG_DESCRIPTION "The settings dialog of the SPTavrel channel (Qt 6).")
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "sptavrel (= ${PROJECT_VERSION})")
include(CPack)
