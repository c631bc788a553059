# Installation of KALDO Desktop and its Debian package (CPack), plus the macOS bundle
# settings (macos/Bundle.cmake).
#
# The package record (name, version, authors, description) and the product name are read
# from the application manifest, so that the package says of the program exactly what the
# program reports about itself.
#
#   cmake --install <build> [--prefix DIR] [--strip]   the program, desktop entry, icons
#   cmake --build <build> --target package             kaldo-desktop_<version>_<arch>.deb
#   cpack --config <build>/CPackConfig.cmake -B DIR    the same package, into DIR
#   packaging/build-deb.sh [BUILD_DIR [OUT_DIR]]       configure, build and package
if(NOT TARGET kaldo-desktop)
  message(STATUS "Packaging: no kaldo-desktop target in this tree yet, nothing to install.")
  return()
endif()

include(GNUInstallDirs)

# A manifest that cannot be read is reported by kaldo-manifest when the program is built;
# packaging simply stays off until then.
set(_kaldo_pkg_manifest ${PROJECT_SOURCE_DIR}/manifest/manifest.json)
file(READ ${_kaldo_pkg_manifest} _kaldo_pkg_json)
set(_kaldo_pkg_missing "")
foreach(_kaldo_pkg_entry
    "KALDO_PACKAGE_PRODUCT product_name"
    "KALDO_PACKAGE_VERSION version"
    "KALDO_PACKAGE_NAME package package_name"
    "KALDO_PACKAGE_AUTHORS package authors"
    "KALDO_PACKAGE_DESCRIPTION package description"
    "KALDO_MACOS_MINIMUM bundle macos_minimum_system_version")
  string(REPLACE " " ";" _kaldo_pkg_entry "${_kaldo_pkg_entry}")
  list(POP_FRONT _kaldo_pkg_entry _kaldo_pkg_var)
  string(JSON ${_kaldo_pkg_var} ERROR_VARIABLE _kaldo_pkg_error GET "${_kaldo_pkg_json}" ${_kaldo_pkg_entry})
  if(_kaldo_pkg_error OR "${${_kaldo_pkg_var}}" STREQUAL "")
    list(JOIN _kaldo_pkg_entry "." _kaldo_pkg_key)
    list(APPEND _kaldo_pkg_missing ${_kaldo_pkg_key})
  endif()
endforeach()
if(_kaldo_pkg_missing)
  list(JOIN _kaldo_pkg_missing ", " _kaldo_pkg_missing)
  message(WARNING "Le manifeste ${_kaldo_pkg_manifest} ne donne pas ${_kaldo_pkg_missing} : "
                  "pas de règles d'installation ni de paquet.")
  return()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kaldo_pkg_manifest})
# The program reports the manifest's version; a different project version would give the
# package one number and the program another.
if(NOT KALDO_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "La version du manifeste (${KALDO_PACKAGE_VERSION}) diffère de celle du "
                      "projet (${PROJECT_VERSION}) : accordez-les avant d'empaqueter.")
endif()

get_target_property(KALDO_PACKAGE_PROGRAM kaldo-desktop OUTPUT_NAME)
if(NOT KALDO_PACKAGE_PROGRAM)
  set(KALDO_PACKAGE_PROGRAM kaldo-desktop)
endif()

# Everything the package holds belongs to this one component: install rules that other
# parts of the tree may add later (tools, tests) stay out of the package.
set(KALDO_PACKAGE_COMPONENT application)
install(TARGETS kaldo-desktop
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${KALDO_PACKAGE_COMPONENT}
  BUNDLE DESTINATION . COMPONENT ${KALDO_PACKAGE_COMPONENT})

include(${CMAKE_CURRENT_LIST_DIR}/macos/Bundle.cmake)

if(APPLE)
  return()
endif()

# The desktop entry and the icons carry the identifier as their name. The windows' class is
# the identifier too (the shell makes it the program name), hence StartupWMClass.
set(KALDO_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/packaging/${KALDO_IDENTIFIER}.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/desktop-entry.desktop.in ${KALDO_DESKTOP_ENTRY} @ONLY)
install(FILES ${KALDO_DESKTOP_ENTRY}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT ${KALDO_PACKAGE_COMPONENT})
foreach(_kaldo_pkg_icon "32x32 32x32.png" "128x128 128x128.png" "256x256 128x128@2x.png")
  string(REPLACE " " ";" _kaldo_pkg_icon "${_kaldo_pkg_icon}")
  list(GET _kaldo_pkg_icon 0 _kaldo_pkg_size)
  list(GET _kaldo_pkg_icon 1 _kaldo_pkg_file)
  install(FILES ${PROJECT_SOURCE_DIR}/manifest/icons/${_kaldo_pkg_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_kaldo_pkg_size}/apps
    RENAME ${KALDO_IDENTIFIER}.png
    COMPONENT ${KALDO_PACKAGE_COMPONENT})
endforeach()

# The Debian package: only the component above, installed under /usr, stripped. The
# dependencies are computed from the program's libraries by dpkg-shlibdeps (dpkg-dev).
# Section, Priority, Homepage and the like are only recommended by the format and the
# product names none of them. linux/finish-deb.cmake runs after CPack: it removes the two
# fields CPack always writes and gives the package's folders their usual modes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KALDO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KALDO_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${KALDO_PACKAGE_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${KALDO_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${KALDO_PACKAGE_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME ${KALDO_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")  # the web process sandbox; shlibdeps adds the rest
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/linux/finish-deb.cmake)
include(CPack)
