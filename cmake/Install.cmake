# Installing like a desktop program: the binary, its desktop entry, its icon
# and its AppStream description where desktops look for them, and its
# manual page (cmake --install); and a Debian package of the same files
# with a copyright file and a changelog (cpack -G DEB).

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
# The Debian changelog is where a release is recorded: its newest entry
# gives the package's revision and the release day (for the AppStream
# release list and the manual page). A project VERSION without its entry
# there stops the configuration, so the two cannot drift apart.
set(QUORVANE_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVANE_CHANGELOG})
file(STRINGS ${QUORVANE_CHANGELOG} quorvane_changelog_top LIMIT_COUNT 1)
if(NOT quorvane_changelog_top MATCHES "^quorvane \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog's newest entry is not for ${PROJECT_VERSION}-N: '${quorvane_changelog_top}'")
endif()
set(QUORVANE_DEB_REVISION ${CMAKE_MATCH_1})
file(STRINGS ${QUORVANE_CHANGELOG} quorvane_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT quorvane_changelog_trailer MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog's newest entry has no date: '${quorvane_changelog_trailer}'")
endif()
set(quorvane_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND quorvane_months ${CMAKE_MATCH_2} quorvane_month)
math(EXPR quorvane_month "${quorvane_month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${quorvane_month}" quorvane_month_digits)
if(quorvane_month_digits EQUAL 1)
  set(quorvane_month 0${quorvane_month})
endif()
set(QUORVANE_RELEASE_DATE ${CMAKE_MATCH_3}-${quorvane_month}-${CMAKE_MATCH_1})

# The AppStream screenshot states its size: read from the PNG's header
# (width and height, big-endian, at bytes 16 to 23).
set(QUORVANE_SCREENSHOT ${PROJECT_SOURCE_DIR}/docs/screenshot.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVANE_SCREENSHOT})
file(READ ${QUORVANE_SCREENSHOT} quorvane_png_size OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING ${quorvane_png_size} 0 8 quorvane_png_width)
string(SUBSTRING ${quorvane_png_size} 8 8 quorvane_png_height)
math(EXPR QUORVANE_SCREENSHOT_WIDTH "0x${quorvane_png_width}")
math(EXPR QUORVANE_SCREENSHOT_HEIGHT "0x${quorvane_png_height}")

# The desktop entry and the AppStream file carry the id and the version.
set(QUORVANE_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(QUORVANE_DESKTOP_FILE ${QUORVANE_PACKAGING_DIR}/${QUORVANE_APP_ID}.desktop)
set(QUORVANE_METAINFO_FILE ${QUORVANE_PACKAGING_DIR}/${QUORVANE_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorvane.desktop.in ${QUORVANE_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorvane.metainfo.xml.in ${QUORVANE_METAINFO_FILE} @ONLY)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, and for the Debian package alone its changelog, its
# copyright file and what lintian should not report for it. Compressed as
# Debian wants them: gzip -9, and -n so that no name or time goes in and a
# rebuild gives the same bytes.
find_program(QUORVANE_GZIP gzip REQUIRED)
function(quorvane_gzip plain packed)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${QUORVANE_GZIP} -9n -c ${plain} > ${packed}
    DEPENDS ${plain} VERBATIM)
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/docs/quorvane.1.in ${QUORVANE_PACKAGING_DIR}/quorvane.1 @ONLY)
set(QUORVANE_MAN_PAGE ${QUORVANE_PACKAGING_DIR}/quorvane.1.gz)
set(QUORVANE_DEB_CHANGELOG ${QUORVANE_PACKAGING_DIR}/changelog.Debian.gz)
quorvane_gzip(${QUORVANE_PACKAGING_DIR}/quorvane.1 ${QUORVANE_MAN_PAGE})
quorvane_gzip(${QUORVANE_CHANGELOG} ${QUORVANE_DEB_CHANGELOG})
# Made with the program, so that installing after building it alone works.
add_custom_target(quorvane_packed_docs DEPENDS ${QUORVANE_MAN_PAGE} ${QUORVANE_DEB_CHANGELOG})
add_dependencies(quorvane quorvane_packed_docs)
install(FILES ${QUORVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A plain install leaves them out (EXCLUDE_FROM_ALL); the package asks for
# their component by name below.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUORVANE_DEB_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides RENAME quorvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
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
# The synopsis: lower case, no article, no full stop, well under 80
# characters (lintian's rules). CPack puts the long part below it, each
# line indented and an empty one as " ."; no line may start with a dot,
# which would be a control statement.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop program that receives mail from POP3 mailboxes")
set(CPACK_PACKAGE_DESCRIPTION "Quorvane lists the messages of a POP3 mailbox with their subject, sender
and date, reading only their headers. It shows the message you pick, with
its text and attachments, or saves it as an EML file exactly as the server
sent it. Without a window, it receives the new mail of an account into a
local Maildir that any Maildir reader can open.

It logs in over plain POP3 with APOP, or over TLS with USER/PASS, APOP or
an OAuth2 sign-in, verifies the server's certificate, and never deletes or
changes anything on the server.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVANE_DEB_REVISION})
# One package of every component, so that the Debian-only files go in too.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, libsecret-1-0, gnome-keyring | kwalletmanager, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
