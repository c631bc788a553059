# The GTK 4 + WebKitGTK 6.0 backend of the shell, so far the pieces that stand on the
# shell's public types only: the menu, the engine's set-up and icon, and the WebKit calls
# of the bridge, the navigation policy and the local page scheme. Included by the shell's
# CMakeLists.txt when KALDO_BACKEND is gtk4.
pkg_check_modules(WEBKIT6 REQUIRED IMPORTED_TARGET webkitgtk-6.0 gtk4)
add_library(kaldo_shell_gtk4 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/glib_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_context_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_gtk4.cpp)
add_library(kaldo::shell_gtk4 ALIAS kaldo_shell_gtk4)
target_include_directories(kaldo_shell_gtk4 PUBLIC include PRIVATE src)
target_link_libraries(kaldo_shell_gtk4
  PUBLIC kaldo::shell_core PkgConfig::WEBKIT6
  PRIVATE kaldo::warnings)
