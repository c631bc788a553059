# Platform-neutral shell parts: semantic versions and page permissions.
list(APPEND KALDO_SHELL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp)
