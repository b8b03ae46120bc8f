# Installing like a desktop program: the binary, its desktop entry, its icon
# and its AppStream description where desktops look for them
# (cmake --install), and a Debian package of the same files (cpack -G DEB).

include(GNUInstallDirs)

# The program sets its desktop entry name from kApplicationId in
# ui/application.h; the installed files are named after that same line.
# A changed id there configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/application.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/ui/application.h quorvane_id_line REGEX "kApplicationId\\[\\] = \"")
string(REGEX MATCH "\"([^\"]+)\"" quorvane_id_match "${quorvane_id_line}")
set(QUORVANE_APP_ID "${CMAKE_MATCH_1}")
if(NOT QUORVANE_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$")
  message(FATAL_ERROR "No reverse-DNS kApplicationId found in ui/application.h (got '${QUORVANE_APP_ID}')")
endif()
# The day this version was released, for the AppStream release list.
set(QUORVANE_RELEASE_DATE 2026-12-16)

# The desktop entry and the AppStream file carry the id and the version.
set(QUORVANE_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(QUORVANE_DESKTOP_FILE ${QUORVANE_PACKAGING_DIR}/${QUORVANE_APP_ID}.desktop)
set(QUORVANE_METAINFO_FILE ${QUORVANE_PACKAGING_DIR}/${QUORVANE_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorvane.desktop.in ${QUORVANE_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorvane.metainfo.xml.in ${QUORVANE_METAINFO_FILE} @ONLY)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUORVANE_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUORVANE_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(QUORVANE_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/quorvane.svg)
install(FILES ${QUORVANE_ICON_SVG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUORVANE_APP_ID}.svg)

# PNG sizes beside the SVG: Qt draws the window icon from them when its SVG
# icon engine (libqt6svg6, only recommended) is missing. gdk-pixbuf's
# thumbnailer draws them from the SVG at build time, when it is there.
find_program(QUORVANE_SVG_TO_PNG gdk-pixbuf-thumbnailer)
set(QUORVANE_PNG_ICON_SIZES "")
if(QUORVANE_SVG_TO_PNG)
  set(QUORVANE_PNG_ICON_SIZES 16 24 32 48 64 128 256)
else()
  message(STATUS "No gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin): the icon is installed as SVG only")
endif()
set(quorvane_pngs "")
foreach(size IN LISTS QUORVANE_PNG_ICON_SIZES)
  set(folder ${QUORVANE_PACKAGING_DIR}/icons/${size}x${size})
  add_custom_command(OUTPUT ${folder}/${QUORVANE_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${QUORVANE_SVG_TO_PNG} -s ${size} ${QUORVANE_ICON_SVG} ${folder}/${QUORVANE_APP_ID}.png
    DEPENDS ${QUORVANE_ICON_SVG} VERBATIM)
  install(FILES ${folder}/${QUORVANE_APP_ID}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND quorvane_pngs ${folder}/${QUORVANE_APP_ID}.png)
endforeach()
if(quorvane_pngs)
  # Made with the program, so that installing after building it alone works.
  add_custom_target(quorvane_png_icons DEPENDS ${quorvane_pngs})
  add_dependencies(quorvane quorvane_png_icons)
endif()

# The Debian package. Its Depends come from the libraries the binary links
# (dpkg-shlibdeps); what it loads at run time without linking is named here:
# the window-system plugins it cannot start without, and as recommendations
# the SVG icon engine (the window icon), libsecret (QtKeychain reaches the
# keyring through it), a keyring and the fonts for the Japanese texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <maintainers@quorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small desktop program that receives mail from one POP3 mailbox")
# CPack puts the summary first and this below it.
set(CPACK_PACKAGE_DESCRIPTION "Quorvane lists the messages of one POP3 mailbox with their subject, sender
and date, reading only their headers, and saves the message you pick as an
.eml file, exactly as the server sent it. It logs in over plain POP3 with
APOP, or over TLS with USER/PASS or APOP, and never deletes or changes
anything on the server.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, libsecret-1-0, gnome-keyring | kwalletmanager, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
