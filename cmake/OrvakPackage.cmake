# The desktop's view of the installed program (launcher, icon, AppStream metadata, all named
# after the application identifier) and the Debian package of an installed tree.

set(ORVAK_APP_ID co.kalvorend.orvak)
# One version for the program and its package: the one the program reports.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/settings/settings.h" orvak_version_line
  REGEX "kAppVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ORVAK_VERSION "${orvak_version_line}")
if(NOT ORVAK_VERSION)
  message(FATAL_ERROR "no kAppVersion found in src/settings/settings.h")
endif()

set(ORVAK_DESKTOP_SOURCE "${CMAKE_SOURCE_DIR}/resources/desktop")
set(ORVAK_DESKTOP_DIR "${CMAKE_BINARY_DIR}/desktop")
set(ORVAK_DESKTOP_ENTRY "${ORVAK_DESKTOP_DIR}/${ORVAK_APP_ID}.desktop")
set(ORVAK_APP_ICON_SVG "${ORVAK_DESKTOP_SOURCE}/${ORVAK_APP_ID}.svg")
# The release date is the build's (SOURCE_DATE_EPOCH, when given, for a reproducible package).
string(TIMESTAMP ORVAK_RELEASE_DATE "%Y-%m-%d" UTC)
set(ORVAK_METAINFO "${ORVAK_DESKTOP_DIR}/${ORVAK_APP_ID}.metainfo.xml")
# Both carry their texts in every interface language, from the translation catalogues.
include(cmake/OrvakDesktopTexts.cmake)
orvak_localised_file("${ORVAK_DESKTOP_SOURCE}/${ORVAK_APP_ID}.desktop.in" "${ORVAK_DESKTOP_ENTRY}" DESKTOP)
orvak_localised_file("${ORVAK_DESKTOP_SOURCE}/${ORVAK_APP_ID}.metainfo.xml.in" "${ORVAK_METAINFO}" XML)

# The icon theme's usual PNG sizes, drawn from the one SVG.
find_program(ORVAK_RSVG_CONVERT rsvg-convert REQUIRED)
set(ORVAK_APP_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(orvak_icon_pngs "")
foreach(size IN LISTS ORVAK_APP_ICON_SIZES)
  set(png "${ORVAK_DESKTOP_DIR}/icons/${size}x${size}/${ORVAK_APP_ID}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ORVAK_DESKTOP_DIR}/icons/${size}x${size}"
    COMMAND "${ORVAK_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${ORVAK_APP_ICON_SVG}"
    DEPENDS "${ORVAK_APP_ICON_SVG}"
    VERBATIM)
  list(APPEND orvak_icon_pngs "${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(orvak_app_icons ALL DEPENDS ${orvak_icon_pngs} COMMENT "Drawing the application icon")

install(FILES "${ORVAK_DESKTOP_ENTRY}" DESTINATION share/applications)
install(FILES "${ORVAK_APP_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${ORVAK_METAINFO}" DESTINATION share/metainfo)

# The Debian package of the installed tree (scripts/package installs it under /usr). Its
# Depends are what dpkg-shlibdeps finds for every program and library in it, plus what it starts
# by name: `gio open` (opening folders and links). A sound server is recommended: the client
# library alone records nothing.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvak)
set(CPACK_PACKAGE_VERSION "${ORVAK_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvak")
set(CPACK_PACKAGE_CONTACT "Orvak maintainers <maintainers@users.noreply.c-seed-144691c7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice typing and meeting notes, recognised on this computer")
# (the summary is the package's synopsis line; this is the text below it)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Orvak turns speech into text in whatever application has the focus, and records,\n"
  "transcribes and keeps meeting notes. Speech recognition runs on the machine itself.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libglib2.0-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
