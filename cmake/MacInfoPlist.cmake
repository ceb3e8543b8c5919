# The application bundle's Info.plist, made on every system: a Mac puts it
# into "Lumvar FTP Server.app" (cmake/MacBundle.cmake), and elsewhere
# scripts/check-info-plist.py checks it against the facts of the bundle
# written beside it (build/macos/bundle-facts.json), so that a slip in the
# template shows up before a Mac builds it.

set(LUMVAR_BUNDLE_IDENTIFIER "app.lumvar.ftp-server" CACHE STRING "The application bundle's identifier")
# The executable inside Contents/MacOS, and the icon inside
# Contents/Resources (<name>.icns).
set(LUMVAR_MACOS_EXECUTABLE "${LUMVAR_PRODUCT_NAME}")
set(LUMVAR_MACOS_ICON "lumvar-ftp-server")
set(LUMVAR_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")

configure_file(${PROJECT_SOURCE_DIR}/dist/macos/Info.plist.in ${CMAKE_BINARY_DIR}/macos/Info.plist @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/macos/bundle-facts.json CONTENT [[{
  "executable": "@LUMVAR_MACOS_EXECUTABLE@",
  "icon_file": "@LUMVAR_MACOS_ICON@.icns",
  "deployment_target": "@CMAKE_OSX_DEPLOYMENT_TARGET@"
}
]] @ONLY)
