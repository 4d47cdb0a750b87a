# Installation and the Debian package (`cpack` in a build folder, or ./dev.sh release).
#
# One layout for every installation, under its prefix: bin/tolvex, the program's library in
# lib/tolvex (private to it, found through the run path), share/tolvex/version.json (what the
# installation holds), the desktop entry, its icon and the AppStream metadata in their standard
# places. The Debian package puts it under /usr; the per-user installer (tools/make_installer.sh)
# carries the same tree.

include(GNUInstallDirs)

set_target_properties(tolvex PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/tolvex")
install(TARGETS tolvex RUNTIME DESTINATION bin)
install(TARGETS tolvex_core LIBRARY DESTINATION lib/tolvex NAMELINK_SKIP)

# The version and build number the installation holds; the program reads them from here.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/version.json
  CONTENT "{\"version\": \"${PROJECT_VERSION}\", \"buildNumber\": ${TOLVEX_BUILD_NUMBER}}\n")
install(FILES ${CMAKE_BINARY_DIR}/version.json DESTINATION share/tolvex)

set(TOLVEX_APP_ID app.tolvex.Tolvex)
string(TIMESTAMP TOLVEX_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/${TOLVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/${TOLVEX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.svg
  DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvex)
set(CPACK_PACKAGE_VENDOR "Tolvex")
set(CPACK_PACKAGE_CONTACT "Tolvex <support@tolvex.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Billing and shop management for small shops")
set(CPACK_PACKAGE_DESCRIPTION "Rings up sales (cash, UPI or credit), prints or shares bills, keeps the
customer credit ledger (khata), products and stock, expenses and the sales
figures. Runs on its own embedded backend, so a shop needs no server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; the Qt plugins it loads at run time
# (the window system's, the SVG icons') are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils, fonts-noto-core, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
include(CPack)
