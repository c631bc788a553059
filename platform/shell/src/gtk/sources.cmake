# The GTK 3 + WebKitGTK backend of the shell (core/backend.h in GTK and WebKit calls), with
# the GLib layer it shares with the GTK 4 one (src/glib/): the only code of the product
# that includes GTK, GLib or WebKit headers.
list(APPEND KALDO_SHELL_GTK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../glib/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../glib/glib_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../glib/web_engine_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme_gtk.cpp)
