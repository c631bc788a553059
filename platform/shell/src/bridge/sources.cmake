# The command bridge's platform-neutral half: message decoding and answer encoding, who
# called, the injected page scripts, listener bookkeeping and the argument readers of the
# shell's own commands. No GTK here.
list(APPEND KALDO_SHELL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp)
