# On macOS the program is an application bundle, "Lumvar FTP Server.app",
# in the build folder: Info.plist from dist/macos, the icon as .icns made
# from the Linux icon at build time, and an ad-hoc signature. The fonts are
# compiled into the program, so the bundle holds no other resources.
#
# Its libraries (GLFW, ICU, OpenSSL) are Homebrew's, linked where Homebrew
# keeps them: the bundle runs on a Mac with those installed.

# Info.plist is made by cmake/MacInfoPlist.cmake on every system.
set(_lumvar_macos_dist ${PROJECT_SOURCE_DIR}/dist/macos)
set(_lumvar_icns ${CMAKE_BINARY_DIR}/macos/${LUMVAR_MACOS_ICON}.icns)
add_custom_command(
  OUTPUT ${_lumvar_icns}
  COMMAND ${_lumvar_macos_dist}/make-icns.sh ${PROJECT_SOURCE_DIR}/dist/linux/lumvar-ftp-server.png ${_lumvar_icns}
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/linux/lumvar-ftp-server.png ${_lumvar_macos_dist}/make-icns.sh
  COMMENT "Making the application icon"
  VERBATIM)
# The executable is defined in src/: a custom command's rule reaches only
# targets of its own folder, so the icon is made by a target of its own.
add_custom_target(lumvar_icns DEPENDS ${_lumvar_icns})
add_dependencies(lumvar-ftp-server lumvar_icns)
get_target_property(_lumvar_exe_dir lumvar-ftp-server SOURCE_DIR)
set_source_files_properties(${_lumvar_icns} DIRECTORY ${_lumvar_exe_dir}
                            PROPERTIES GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)
target_sources(lumvar-ftp-server PRIVATE ${_lumvar_icns})

set_target_properties(lumvar-ftp-server PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "${LUMVAR_MACOS_EXECUTABLE}"
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/macos/Info.plist)

# Not signed with a developer identity (that needs Apple's certificate);
# an ad-hoc signature lets it run on Apple Silicon and keeps the
# firewall's answer for the same build.
find_program(LUMVAR_CODESIGN codesign)
if(LUMVAR_CODESIGN)
  add_custom_command(TARGET lumvar-ftp-server POST_BUILD
    COMMAND ${LUMVAR_CODESIGN} --force --sign - $<TARGET_BUNDLE_DIR:lumvar-ftp-server>
    VERBATIM)
endif()

# `cmake --install <build> --prefix /Applications` copies the bundle there
# (`make install` does). Installing rewrites the executable's library paths,
# which voids the signature made above: the installed bundle is signed
# again and the signature verified, the bundle's contents included.
install(TARGETS lumvar-ftp-server BUNDLE DESTINATION .)
if(LUMVAR_CODESIGN)
  install(CODE "
    set(_bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LUMVAR_MACOS_EXECUTABLE}.app\")
    execute_process(COMMAND \"${LUMVAR_CODESIGN}\" --force --sign - \"\${_bundle}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${LUMVAR_CODESIGN}\" --verify --deep --strict \"\${_bundle}\" COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS \"Signed and verified: \${_bundle}\")")
endif()
