# Debian packages of the program and of the account server:
#   cmake --build build --target package   (or: cpack --config build/CPackConfig.cmake)
# gives rizazo-dedod-oruzor_<version>_<arch>.deb and rizazo-server_<version>_<arch>.deb.
# Library dependencies are read from the binaries by dpkg-shlibdeps; what the binaries
# load at run time without linking it is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Rivovad")
set(CPACK_PACKAGE_CONTACT "Rivovad <packages@rivovad.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://rizazo-dedod-oruzor.app")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_COMPONENTS_ALL server)
if(RIZAZO_BUILD_APP)
  list(PREPEND CPACK_COMPONENTS_ALL app)
endif()

set(CPACK_DEBIAN_APP_PACKAGE_NAME rizazo-dedod-oruzor)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_APP_DESCRIPTION "Media player for music and video in your own storage
 Plays music and video kept on this device, Google Drive, Dropbox, OneDrive and
 the hosted storage Daduzuv Evuri, with one library, favourites, playlists and
 playback position synchronised across devices.")
# The window system's platform plugin, the video output's OpenGL and a Secret
# Service for the keychain are loaded at run time, not linked; so are libmpv and
# libavformat, libavcodec and libebur128 (the loudness measurement), whose packages are
# named by the major version built against.
set(rizazo_loaded_packages "")
if(RIZAZO_BUILD_APP)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RIZAZO_LOADED REQUIRED mpv libavformat libavcodec libebur128)
  string(REGEX MATCH "^[0-9]+" rizazo_mpv_major "${RIZAZO_LOADED_mpv_VERSION}")
  string(REGEX MATCH "^[0-9]+" rizazo_avformat_major "${RIZAZO_LOADED_libavformat_VERSION}")
  string(REGEX MATCH "^[0-9]+" rizazo_avcodec_major "${RIZAZO_LOADED_libavcodec_VERSION}")
  string(REGEX MATCH "^[0-9]+" rizazo_ebur128_major "${RIZAZO_LOADED_libebur128_VERSION}")
  set(rizazo_loaded_packages ", libmpv${rizazo_mpv_major}, libavformat${rizazo_avformat_major}")
  string(APPEND rizazo_loaded_packages ", libavcodec${rizazo_avcodec_major}, libebur128-${rizazo_ebur128_major}")
endif()
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6opengl6, libgl1${rizazo_loaded_packages}")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME rizazo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Account server of the Rizazo Dedod Oruzor media player
 Accounts, devices, the synchronised library, playlists, playback positions and the
 hosted storage, over HTTP(S); SQLite by default, PostgreSQL for several instances.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/server/packaging/postinst;${PROJECT_SOURCE_DIR}/server/packaging/prerm;${PROJECT_SOURCE_DIR}/server/packaging/postrm;${PROJECT_SOURCE_DIR}/server/packaging/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The packages built and inspected, then installed with apt into a fresh Debian 12 root
# (skipped, saying why, where this machine cannot make one).
if(RIZAZO_BUILD_TESTS AND RIZAZO_BUILD_APP AND UNIX AND NOT APPLE)
  set(rizazo_packages "${CMAKE_BINARY_DIR}/artifacts/packages")
  add_test(NAME packages
           COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/check-packages.sh" "${CMAKE_BINARY_DIR}" "${rizazo_packages}")
  set_tests_properties(packages PROPERTIES FIXTURES_SETUP rizazo_packages TIMEOUT 900)
  add_test(NAME package_fresh_root
           COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/fresh-root-install.sh" "${rizazo_packages}")
  set_tests_properties(package_fresh_root PROPERTIES FIXTURES_REQUIRED rizazo_packages SKIP_RETURN_CODE 77
                       TIMEOUT 2400)
endif()
