# The platform-neutral shell over its rules (src/rules/): the navigation policy, a
# webview's home site, the zoom steps, the running application (registry, bridge
# dispatch, the answers' way back to the page, the shell's commands, menus, the local
# page scheme's answers) over core/backend.h, and the lock and socket that keep the
# program to one per user.
list(APPEND KALDO_SHELL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failure_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zoom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
# Builder::build names the backend's factory: each backend library compiles it.
list(APPEND KALDO_SHELL_ENTRY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
