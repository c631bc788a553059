# The GTK 3 + WebKitGTK backend of the shell: the only code that includes GTK, GLib or
# WebKit headers. testing_gtk.cpp is the window into the running shell that the shell's
# own GUI tests use; nothing in the product calls it.
list(APPEND KALDO_SHELL_GTK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing_gtk.cpp)
