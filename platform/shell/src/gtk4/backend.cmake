# The GTK 4 + WebKitGTK 6.0 backend of the shell (core/backend.h in GTK 4 and WebKit 6.0
# calls), included by the shell's CMakeLists.txt when KALDO_BACKEND is gtk4, with the GLib
# layer it shares with the GTK 3 one (src/glib/): the only code of that build that
# includes GTK, GLib or WebKit headers. kaldo_shell_gtk4 holds the
# pieces that stand on the shell's public types only (the menu, the engine's set-up and
# icon, the WebKit calls), tested alone; kaldo_shell carries the core out over them.
pkg_check_modules(WEBKIT6 REQUIRED IMPORTED_TARGET webkitgtk-6.0 gtk4 gtk4-x11 x11)
add_library(kaldo_shell_gtk4 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../glib/glib_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../glib/web_engine_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_context_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_gtk4.cpp)
add_library(kaldo::shell_gtk4 ALIAS kaldo_shell_gtk4)
target_include_directories(kaldo_shell_gtk4 PUBLIC include PRIVATE src)
target_link_libraries(kaldo_shell_gtk4
  PUBLIC kaldo::shell_core PkgConfig::WEBKIT6
  PRIVATE kaldo::warnings)

add_library(kaldo_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../glib/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads_gtk4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme_gtk4.cpp
  ${KALDO_SHELL_ENTRY_SOURCES})
add_library(kaldo::shell ALIAS kaldo_shell)
target_include_directories(kaldo_shell PUBLIC include PRIVATE src)
target_link_libraries(kaldo_shell
  PUBLIC kaldo::shell_core
  PRIVATE kaldo::shell_gtk4 PkgConfig::WEBKIT6 kaldo::warnings)

# The shell's test window (kaldo/shell/testing.h) over this backend; only tests link it.
add_library(kaldo_shell_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/../../testing/gtk4/testing_gtk4.cpp)
add_library(kaldo::shell_testing ALIAS kaldo_shell_testing)
target_include_directories(kaldo_shell_testing PUBLIC testing/include PRIVATE src)
target_link_libraries(kaldo_shell_testing
  PUBLIC kaldo::shell
  PRIVATE kaldo::shell_gtk4 PkgConfig::WEBKIT6 kaldo::warnings)
