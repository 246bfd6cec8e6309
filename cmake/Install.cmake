# Installing the program like any Linux program: the program folder (the
# program, its two libraries, images, patterns and help page side by side)
# under /opt/palvane, a `palvane` command on the PATH, a desktop entry and an
# icon. Installed, the program folder is not the user's to write: settings go
# to ~/.config/palvane/ instead.
#
#   cmake --install build                 (as root: /opt/palvane, /usr/bin/palvane)
#   DESTDIR=/tmp/root cmake --install build
#   cd build && cpack -G DEB              (palvane_<version>_<arch>.deb)
#
# The dedicated host, palvane-server, sits in the same folder with its own
# command, and a systemd unit (palvane-server.service, not enabled) runs it
# as the system user `palvane` that the package's postinst makes, its data
# in /var/lib/palvane.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root the program folder and the command are installed under" FORCE)
endif()
set(PALVANE_INSTALL_DIR "opt/palvane")

install(TARGETS Vok3 palvane-server RUNTIME DESTINATION ${PALVANE_INSTALL_DIR})
install(TARGETS VHostAddr VCursorGlide LIBRARY DESTINATION ${PALVANE_INSTALL_DIR})
install(FILES ${PALVANE_FACE_ICONS} DESTINATION ${PALVANE_INSTALL_DIR}/images)
install(FILES ${PALVANE_PATTERNS} DESTINATION ${PALVANE_INSTALL_DIR}/patterns)
install(FILES ${PALVANE_HELP} DESTINATION ${PALVANE_INSTALL_DIR})

# The command is a relative link, so it holds under any install root.
set(PALVANE_COMMAND_LINK ${CMAKE_BINARY_DIR}/install/palvane)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../../${PALVANE_INSTALL_DIR}/Vok3 ${PALVANE_COMMAND_LINK} SYMBOLIC)
install(FILES ${PALVANE_COMMAND_LINK} DESTINATION usr/bin)
set(PALVANE_SERVER_LINK ${CMAKE_BINARY_DIR}/install/palvane-server)
file(CREATE_LINK ../../${PALVANE_INSTALL_DIR}/palvane-server ${PALVANE_SERVER_LINK} SYMBOLIC)
install(FILES ${PALVANE_SERVER_LINK} DESTINATION usr/bin)
install(FILES ${CMAKE_SOURCE_DIR}/data/service/palvane-server.service DESTINATION lib/systemd/system)

install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/palvane.desktop DESTINATION usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/app.png DESTINATION usr/share/icons/hicolor/32x32/apps
        RENAME palvane.png)

set(CPACK_PACKAGE_NAME palvane)
set(CPACK_PACKAGE_VENDOR "Palvane developers")
set(CPACK_PACKAGE_CONTACT "Palvane developers <palvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Paint together on one shared canvas and chat")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6, libqt6network6, libqt6concurrent6, libenet7, libsodium23, libminiupnpc17, libnatpmp1, libssl3, libx11-6, fonts-ipafont-gothic, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/data/service/postinst;${CMAKE_SOURCE_DIR}/data/service/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
