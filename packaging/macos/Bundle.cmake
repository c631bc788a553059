# The macOS application bundle KALDO.app: every Mac packaging setting is here.
#
# Not built yet: these Debian machines have no Apple tool chain, and the program has no
# macOS shell backend so far. What can be checked here is checked: Info.plist is written
# on every platform (build/packaging/macos/Info.plist) and the package tests read it.
#
# On a Mac, configure with the minimum system version as deployment target, so that the
# compiled code and LSMinimumSystemVersion agree:
#   cmake -S . -B build -DCMAKE_OSX_DEPLOYMENT_TARGET=10.13
# then `cmake --build build` gives build/KALDO.app (Contents/MacOS/KALDO,
# Contents/Resources/icon.icns, Contents/Info.plist); `cmake --install build` copies it.
#
# Expects KALDO_IDENTIFIER and the KALDO_PACKAGE_* and KALDO_MACOS_MINIMUM values that
# Packaging.cmake reads from the manifest.

# Finder shows a bundle by its folder name, so the bundle and its executable carry the
# product name rather than the Linux program name.
set(KALDO_BUNDLE_EXECUTABLE ${KALDO_PACKAGE_PRODUCT})
set(KALDO_BUNDLE_ICON icon.icns)
set(KALDO_BUNDLE_PLIST ${CMAKE_BINARY_DIR}/packaging/macos/Info.plist)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${KALDO_BUNDLE_PLIST} @ONLY)

if(NOT APPLE)
  return()
endif()

if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_GREATER KALDO_MACOS_MINIMUM)
  message(FATAL_ERROR "KALDO démarre dès macOS ${KALDO_MACOS_MINIMUM} : configurez avec "
                      "-DCMAKE_OSX_DEPLOYMENT_TARGET=${KALDO_MACOS_MINIMUM} "
                      "(actuellement « ${CMAKE_OSX_DEPLOYMENT_TARGET} »).")
endif()

set(_kaldo_bundle_icns ${PROJECT_SOURCE_DIR}/manifest/icons/${KALDO_BUNDLE_ICON})
target_sources(kaldo-desktop PRIVATE ${_kaldo_bundle_icns})
set_source_files_properties(${_kaldo_bundle_icns} TARGET_DIRECTORY kaldo-desktop
  PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
# The plist above is complete; CMake only copies it into the bundle.
set_target_properties(kaldo-desktop PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME ${KALDO_BUNDLE_EXECUTABLE}
  MACOSX_BUNDLE_INFO_PLIST ${KALDO_BUNDLE_PLIST})
