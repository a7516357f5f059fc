# Installation as a Linux desktop application, and its Debian package.
#   cmake --install build --prefix PREFIX
# puts the client in PREFIX/bin, the core and the helper in
# PREFIX/libexec/kerravo (where the client looks for them beside PREFIX/bin),
# and the desktop entry, icon and AppStream metadata under PREFIX/share. The
# QML and the pictures are compiled into the client; the geo data files go to
# PREFIX/share/kerravo/assets/data (cmake/GeoData.cmake).
#   cpack -G DEB   (in the build folder) builds kerravo_VERSION_ARCH.deb
include(GNUInstallDirs)

set(KERRAVO_INSTALL_PROGRAMS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kerravo)

install(TARGETS kerravo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KerravoCore KerravoHelperService RUNTIME DESTINATION ${KERRAVO_INSTALL_PROGRAMS_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/kerravo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/app.kerravo.Kerravo.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/assets/logo/kerravo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kerravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Kerravo developers <support@kerravo.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client of a proxy service: plans, nodes and the system's traffic")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries the programs link come from dpkg-shlibdeps; what Qt
# loads at run time (QML modules, platform and image plugins) and the fonts
# the window draws with are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, qml6-module-qtqml-models, \
qml6-module-qt-labs-folderlistmodel, qml6-module-qtwebengine, qt6-qpa-plugins, libqt6svg6, \
fonts-material-design-icons-iconfont, fonts-noto-color-emoji, iproute2, libglib2.0-bin, gsettings-desktop-schemas")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, fonts-noto-cjk")
include(CPack)
