# Platform-neutral shell parts: semantic versions, page permissions and the navigation
# policy.
list(APPEND KALDO_SHELL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation.cpp)
