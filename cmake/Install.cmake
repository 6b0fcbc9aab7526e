# What `cmake --install` lays out, and the Debian package CPack makes of it:
#
#   bin/vocari                               the program
#   lib/vocari/libvocari.so                  the engine, found relative to the program
#   share/applications/<id>.desktop          the launcher entry
#   share/metainfo/<id>.metainfo.xml         AppStream metadata for software centres
#   share/icons/hicolor/*/apps/<id>.{png,svg}
#   share/man/man1/vocari.1.gz
#   share/doc/vocari/{copyright,changelog.gz}
#
# The local servers, tests, benchmarks and fuzz targets have no install rules.
if(NOT VOCARI_BUILD_UI OR VOCARI_BUILD_FUZZ)
  return()
endif()

set(VOCARI_RELEASE_DATE "2026-12-17")
set(VOCARI_RELEASE_DATE_RFC2822 "Thu, 17 Dec 2026 00:00:00 +0000")
set(VOCARI_PACKAGE_MAINTAINER "Vocari developers <packages@vocari.example>")
set(VOCARI_ENGINE_FILE "${CMAKE_INSTALL_PREFIX}/${VOCARI_INSTALL_ENGINE_DIR}/libvocari.so")

set(_desktop_src ${PROJECT_SOURCE_DIR}/res/desktop)
set(_desktop_out ${PROJECT_BINARY_DIR}/desktop)
configure_file(${_desktop_src}/vocari.desktop.in ${_desktop_out}/${VOCARI_APP_ID}.desktop @ONLY)
configure_file(${_desktop_src}/metainfo.xml.in ${_desktop_out}/${VOCARI_APP_ID}.metainfo.xml @ONLY)
configure_file(${_desktop_src}/vocari.1.in ${_desktop_out}/vocari.1 @ONLY)
configure_file(${_desktop_src}/changelog.in ${_desktop_out}/changelog @ONLY)

# Manual pages and changelogs are installed compressed, without a time stamp in the
# gzip header so that the same tree gives the same package.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(document vocari.1 changelog)
  add_custom_command(
    OUTPUT ${_desktop_out}/${document}.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${_desktop_out}/${document}
    DEPENDS ${_desktop_out}/${document}
    VERBATIM)
endforeach()
add_custom_target(vocari_install_documents ALL DEPENDS ${_desktop_out}/vocari.1.gz
                                                       ${_desktop_out}/changelog.gz)

install(TARGETS vocari_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A library is not run: read-only, as Debian installs every shared object.
install(TARGETS vocari LIBRARY DESTINATION ${VOCARI_INSTALL_ENGINE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${_desktop_out}/${VOCARI_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop_out}/${VOCARI_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${VOCARI_HICOLOR_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${_desktop_out}/vocari.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_desktop_src}/copyright ${_desktop_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vocari)

# The Debian package (cpack -G DEB in the optimised build).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vocari)
set(CPACK_PACKAGE_VENDOR "Vocari")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VOCARI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "softphone for calling telephone numbers from a prepaid account")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vocari calls ordinary telephone numbers over IAX2 and pays for them from
the user's prepaid account. An instant messenger starts it with the user's
account on the command line; it logs in to the account service, registers
with the VoIP server and shows a small window with a dial pad, the call's
progress, the balance, the call history, the sound settings and the pages
of the user's web account.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOCARI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOCARI_HOME_PAGE}")
# Libraries come from the binaries; what they read at run time without linking it
# does not: the system's certificate authorities (libcurl refuses every HTTPS request
# without its bundle, and only recommends it) and fonts for the skin's text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, fonts-dejavu-core")
# Wayland sessions use Qt's own Wayland platform where it is installed, and XWayland
# otherwise.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
