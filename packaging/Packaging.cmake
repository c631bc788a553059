# Installation of KALDO Desktop and its Debian package (CPack), plus the macOS bundle
# settings (macos/Bundle.cmake).
#
# The package record (name, version, authors, description) and the product name are read
# from the application manifest, so that the package says of the program exactly what the
# program reports about itself.
#
#   cmake --install <build> [--prefix DIR] [--strip]   the program, desktop entry, icons,
#                                                      AppStream data, manual page, docs
#   cmake --build <build> --target package             kaldo-desktop_<version>_<arch>.deb
#   cpack --config <build>/CPackConfig.cmake -B DIR    the same package, into DIR
#   packaging/build-deb.sh [BUILD_DIR [OUT_DIR]]       configure, build and package
include(GNUInstallDirs)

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
  message(FATAL_ERROR "Le manifeste ${_kaldo_pkg_manifest} ne donne pas ${_kaldo_pkg_missing}.")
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

# Where Debian's tools and the desktops look for what they say about the program. The
# summary is the one-line description that the desktop entry, the AppStream data and the
# manual page share; the changelog dates the release for the AppStream data and the page.
set(KALDO_MAINTAINER "paquets@example.invalid" CACHE STRING
    "Contact address of the package's maintainer (a placeholder by default)")
set(KALDO_SCREENSHOT_URL "https://example.invalid/kaldo-desktop/selection-page.png" CACHE STRING
    "Web address where docs/selection-page.png is published, for the AppStream data (a placeholder by default)")
if(NOT KALDO_MAINTAINER MATCHES "^[^ <>@]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "KALDO_MAINTAINER « ${KALDO_MAINTAINER} » n'est pas une adresse électronique.")
endif()
if(NOT KALDO_SCREENSHOT_URL MATCHES "^https://[^ <>&]+$")
  message(FATAL_ERROR "KALDO_SCREENSHOT_URL « ${KALDO_SCREENSHOT_URL} » n'est pas une adresse https://.")
endif()
set(KALDO_PACKAGE_MAINTAINER "${KALDO_PACKAGE_AUTHORS} <${KALDO_MAINTAINER}>")
set(KALDO_PACKAGE_SUMMARY "Le site KALDO de votre magasin dans sa propre fenêtre")
set(_kaldo_pkg_linux ${CMAKE_CURRENT_LIST_DIR}/linux)
set(_kaldo_pkg_out ${CMAKE_BINARY_DIR}/packaging)

set(_kaldo_pkg_changelog ${_kaldo_pkg_linux}/changelog.in)
configure_file(${_kaldo_pkg_changelog} ${_kaldo_pkg_out}/changelog @ONLY)
foreach(_kaldo_pkg_field Version Timestamp)
  execute_process(COMMAND dpkg-parsechangelog -l ${_kaldo_pkg_out}/changelog -S ${_kaldo_pkg_field}
    OUTPUT_VARIABLE _kaldo_pkg_changelog_${_kaldo_pkg_field} OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _kaldo_pkg_status)
  if(NOT _kaldo_pkg_status EQUAL 0)
    message(FATAL_ERROR "dpkg-parsechangelog (dpkg-dev) ne lit pas ${_kaldo_pkg_changelog}.")
  endif()
endforeach()
if(NOT _kaldo_pkg_changelog_Version STREQUAL KALDO_PACKAGE_VERSION)
  message(FATAL_ERROR "La dernière entrée de ${_kaldo_pkg_changelog} est la version "
                      "${_kaldo_pkg_changelog_Version}, le manifeste dit ${KALDO_PACKAGE_VERSION}.")
endif()
execute_process(COMMAND date -u -d @${_kaldo_pkg_changelog_Timestamp} +%Y-%m-%d
  OUTPUT_VARIABLE KALDO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KALDO_MAN_DATE ${KALDO_RELEASE_DATE})

# The screenshot's size, from its PNG header (width and height, big-endian, at byte 16).
set(_kaldo_pkg_screenshot ${PROJECT_SOURCE_DIR}/docs/selection-page.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kaldo_pkg_screenshot})
file(READ ${_kaldo_pkg_screenshot} _kaldo_pkg_png_size OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING ${_kaldo_pkg_png_size} 0 8 _kaldo_pkg_png_width)
string(SUBSTRING ${_kaldo_pkg_png_size} 8 8 _kaldo_pkg_png_height)
math(EXPR KALDO_SCREENSHOT_WIDTH "0x${_kaldo_pkg_png_width}")
math(EXPR KALDO_SCREENSHOT_HEIGHT "0x${_kaldo_pkg_png_height}")

# The desktop entry, the AppStream data and the icons carry the identifier as their name.
# The windows' class is the identifier too (the shell makes it the program name), hence
# StartupWMClass.
set(KALDO_DESKTOP_ENTRY ${_kaldo_pkg_out}/${KALDO_IDENTIFIER}.desktop)
configure_file(${_kaldo_pkg_linux}/desktop-entry.desktop.in ${KALDO_DESKTOP_ENTRY} @ONLY)
install(FILES ${KALDO_DESKTOP_ENTRY}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT ${KALDO_PACKAGE_COMPONENT})
configure_file(${_kaldo_pkg_linux}/metainfo.xml.in ${_kaldo_pkg_out}/${KALDO_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${_kaldo_pkg_out}/${KALDO_IDENTIFIER}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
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

# The manual page and the changelog go compressed, as Debian wants them: gzip at its best
# and without a name or a time in the header, so that the bytes depend only on the text.
function(_kaldo_pkg_gzip input output)
  execute_process(COMMAND gzip -9 -n -c ${input} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip n'a pas pu compresser ${input}.")
  endif()
endfunction()
configure_file(${_kaldo_pkg_linux}/kaldo-desktop.1.in ${_kaldo_pkg_out}/${KALDO_PACKAGE_PROGRAM}.1 @ONLY)
_kaldo_pkg_gzip(${_kaldo_pkg_out}/${KALDO_PACKAGE_PROGRAM}.1 ${_kaldo_pkg_out}/${KALDO_PACKAGE_PROGRAM}.1.gz)
install(FILES ${_kaldo_pkg_out}/${KALDO_PACKAGE_PROGRAM}.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${KALDO_PACKAGE_COMPONENT})
_kaldo_pkg_gzip(${_kaldo_pkg_out}/changelog ${_kaldo_pkg_out}/changelog.gz)
configure_file(${_kaldo_pkg_linux}/copyright.in ${_kaldo_pkg_out}/copyright @ONLY)
install(FILES ${_kaldo_pkg_out}/changelog.gz ${_kaldo_pkg_out}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KALDO_PACKAGE_NAME}
  COMPONENT ${KALDO_PACKAGE_COMPONENT})

# What lintian is told to leave alone, each with its reason.
install(FILES ${_kaldo_pkg_linux}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME ${KALDO_PACKAGE_NAME}
  COMPONENT ${KALDO_PACKAGE_COMPONENT})

# The Debian package: only the component above, installed under /usr, stripped. The
# dependencies are computed from the program's libraries by dpkg-shlibdeps (dpkg-dev).
# linux/finish-deb.cmake runs after CPack: it gives the package's folders their usual
# modes and every member the time of the last commit, so that the same sources give the
# same bytes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KALDO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KALDO_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${KALDO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${KALDO_PACKAGE_DESCRIPTION})
file(READ ${_kaldo_pkg_linux}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kaldo_pkg_linux}/description.txt)
# The GTK 4 package tells screen-reader users, in a paragraph of its own, to take the GTK 3 one.
if(KALDO_BACKEND STREQUAL "gtk4")
  file(READ ${_kaldo_pkg_linux}/description-gtk4.txt _kaldo_pkg_gtk4_note)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "\n${_kaldo_pkg_gtk4_note}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kaldo_pkg_linux}/description-gtk4.txt)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${KALDO_PACKAGE_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME ${KALDO_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")  # the web process sandbox; shlibdeps adds the rest
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# For finish-deb.cmake: the tree whose last commit dates the package, and the release's
# own date when the tree is not a git checkout.
set(CPACK_KALDO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_KALDO_RELEASE_EPOCH ${_kaldo_pkg_changelog_Timestamp})
set(CPACK_POST_BUILD_SCRIPTS ${_kaldo_pkg_linux}/finish-deb.cmake)
include(CPack)
