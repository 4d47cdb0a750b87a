# Installation and the Debian package (`cpack` in a build folder, or ./dev.sh release).
#
# One layout for every installation, under its prefix: bin/tolvex, the program's library in a
# folder of its own under the architecture's library folder (lib/x86_64-linux-gnu/tolvex:
# private to it, found through the run path, and out of the system's library cache, so the
# package runs no ldconfig), share/tolvex/version.json (what the installation holds), the desktop
# entry, its icon, the AppStream metadata, the manual page, the copyright and the changelog in
# their standard places. The Debian package puts it under /usr; the per-user installer
# (tools/make_installer.sh) carries the same tree.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/package_version.cmake)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TOLVEX_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tolvex)
else()
  set(TOLVEX_PRIVATE_LIBDIR lib/tolvex)
endif()
set_target_properties(tolvex PROPERTIES INSTALL_RPATH "$ORIGIN/../${TOLVEX_PRIVATE_LIBDIR}")
install(TARGETS tolvex RUNTIME DESTINATION bin)
install(TARGETS tolvex_core LIBRARY DESTINATION ${TOLVEX_PRIVATE_LIBDIR} NAMELINK_SKIP)

# Hardened as Debian builds its own packages (dpkg-buildflags with hardening=+all): relocations
# read-only and bound at load in every build; the stack protector and fortified memory and string
# functions where the compiler optimises (_FORTIFY_SOURCE needs it), so the debug build that the
# tests use keeps its compiler cache.
foreach(target tolvex tolvex_core)
  target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
  target_compile_options(${target} PRIVATE
    "$<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endforeach()

# The version and build number the installation holds; the program reads them from here.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/version.json
  CONTENT "{\"version\": \"${PROJECT_VERSION}\", \"buildNumber\": ${TOLVEX_BUILD_NUMBER}}\n")
install(FILES ${CMAKE_BINARY_DIR}/version.json DESTINATION share/tolvex)

set(TOLVEX_APP_ID app.tolvex.Tolvex)
set(TOLVEX_CONTACT "Tolvex <support@tolvex.app>")
string(TIMESTAMP TOLVEX_RELEASE_DATE "%Y-%m-%d" UTC)
tolvex_package_version(TOLVEX_PACKAGE_VERSION ${PROJECT_VERSION} ${TOLVEX_BUILD_NUMBER})
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/${TOLVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/${TOLVEX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${TOLVEX_APP_ID}.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# The manual page, the copyright and the changelog (the Debian form of one entry for this build),
# compressed as Debian keeps them.
set(TOLVEX_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${TOLVEX_DOC_DIR})
string(TIMESTAMP TOLVEX_RELEASE_YEAR "%Y" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/tolvex.1 ${TOLVEX_DOC_DIR}/tolvex.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/copyright ${TOLVEX_DOC_DIR}/copyright @ONLY)
string(TIMESTAMP TOLVEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${TOLVEX_DOC_DIR}/changelog "tolvex (${TOLVEX_PACKAGE_VERSION}) stable; urgency=medium

  * Tolvex ${PROJECT_VERSION}, build ${TOLVEX_BUILD_NUMBER}.

 -- ${TOLVEX_CONTACT}  ${TOLVEX_CHANGELOG_DATE}
")
foreach(page tolvex.1 changelog)
  execute_process(COMMAND gzip -9 -n -c ${TOLVEX_DOC_DIR}/${page} OUTPUT_FILE ${TOLVEX_DOC_DIR}/${page}.gz
    RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
install(FILES ${TOLVEX_DOC_DIR}/tolvex.1.gz DESTINATION share/man/man1)
install(FILES ${TOLVEX_DOC_DIR}/copyright ${TOLVEX_DOC_DIR}/changelog.gz DESTINATION share/doc/tolvex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvex)
set(CPACK_PACKAGE_VENDOR "Tolvex")
set(CPACK_PACKAGE_CONTACT "${TOLVEX_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${TOLVEX_PACKAGE_VERSION})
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
# The fonts the look names (Inter by default, the others to choose from), so that a packaged
# installation looks as the program was made to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "qt6-wayland, xdg-utils, fonts-noto-core, fonts-noto-color-emoji, fonts-inter, fonts-roboto, fonts-open-sans, fonts-lato")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
include(CPack)
