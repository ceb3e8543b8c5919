# Installing the program on Linux and packaging it as a .deb.
#
#   cmake --install <build> --prefix /usr/local   the program, its desktop
#                                                 entry and its icons
#   cpack -G DEB (in <build>)                     lumvar-ftp-server_<version>_<arch>.deb
#
# Only the program itself is installed: no static libraries, no tests.

include(GNUInstallDirs)
# Named after the package, not after the CMake project.
set(_lumvar_docdir ${CMAKE_INSTALL_DATADIR}/doc/lumvar-ftp-server)

install(TARGETS lumvar-ftp-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
  # Linked like Debian's own programs: relocations resolved at start, then
  # made read-only.
  target_link_options(lumvar-ftp-server PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()
if(UNIX AND NOT APPLE AND CMAKE_STRIP)
  # Stripped the way Debian strips its programs: the symbols, and the
  # compilers' version notes (.comment) that only make the file bigger.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumvar-ftp-server\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()

if(UNIX AND NOT APPLE)
  set(_lumvar_dist ${PROJECT_SOURCE_DIR}/dist/linux)

  # Docks match a window to its desktop entry by the window's class name,
  # which the program sets to its title.
  set(LUMVAR_WINDOW_CLASS "${LUMVAR_PRODUCT_TITLE}")
  configure_file(${_lumvar_dist}/lumvar-ftp-server.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lumvar-ftp-server.desktop @ONLY)

  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumvar-ftp-server.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_lumvar_dist}/lumvar-ftp-server.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${_lumvar_dist}/lumvar-ftp-server.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${_lumvar_dist}/copyright
          DESTINATION ${_lumvar_docdir})

  # The manual page and the changelog are installed compressed, the way
  # Debian keeps them (-n: no time stamp, so the package is reproducible).
  find_program(LUMVAR_GZIP gzip REQUIRED)
  set(_lumvar_compressed)
  foreach(name lumvar-ftp-server.1 changelog)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${_lumvar_dist}/${name} ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}
      COMMAND ${LUMVAR_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}
      DEPENDS ${_lumvar_dist}/${name}
      VERBATIM)
    list(APPEND _lumvar_compressed ${output})
  endforeach()
  add_custom_target(lumvar_compressed_docs ALL DEPENDS ${_lumvar_compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/lumvar-ftp-server.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.gz
          DESTINATION ${_lumvar_docdir})
endif()

# ---------------------------------------------------------------- the .deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumvar-ftp-server)
set(CPACK_PACKAGE_VENDOR "Lumvar")
set(CPACK_PACKAGE_CONTACT "Lumvar <packages@lumvar.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop FTP server with one window")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumvar FTP Server shares folders over FTP from a single window whose
texts are Turkish. The person at the machine picks the listen address,
port, root folder and FTP users; the server runs on a worker thread while
the window shows its status and live activity.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${LUMVAR_FOOTER_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from the binary itself, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
