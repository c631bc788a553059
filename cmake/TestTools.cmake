# What the tests need besides what the program needs. A missing piece is named in one
# sentence with the command that installs it, before a later find_* stops on it in CMake's
# own words.
set(_kaldo_test_missing "")
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  list(APPEND _kaldo_test_missing "GoogleTest")
endif()
find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND _kaldo_test_missing "python3")
endif()
pkg_check_modules(_KALDO_TEST_XTST QUIET xtst x11)
if(NOT _KALDO_TEST_XTST_FOUND)
  list(APPEND _kaldo_test_missing "libxtst-dev")
endif()
foreach(_kaldo_tool Xvfb xdotool openssl)
  find_program(_kaldo_test_tool_${_kaldo_tool} ${_kaldo_tool} NO_CACHE)
  if(NOT _kaldo_test_tool_${_kaldo_tool})
    list(APPEND _kaldo_test_missing "${_kaldo_tool}")
  endif()
endforeach()
if(NOT EXISTS "${PROJECT_SOURCE_DIR}/tests/page/node_modules/axe-core/axe.min.js")
  list(APPEND _kaldo_test_missing "axe-core (npm)")
endif()
if(_kaldo_test_missing)
  list(JOIN _kaldo_test_missing ", " _kaldo_test_missing)
  message(FATAL_ERROR "Les tests ont besoin de ${_kaldo_test_missing}, absents ici : "
                      "./scripts/deps.sh --test les installe (ou configurez sans -DKALDO_BUILD_TESTS=ON).")
endif()

# Each case of a unit test program is a CTest test of its own, in a process of its own;
# with KALDO_TESTS_BY_PROGRAM the program is one test that runs all its cases in one
# process, as GoogleTest does by itself. The cases are the same: a sanitized process takes
# a quarter of a second to start, and 1,300 of them take minutes on two cores.
option(KALDO_TESTS_BY_PROGRAM "One CTest test per unit test program, not one per case" OFF)

# kaldo_gtest(TARGET [options of gtest_discover_tests]): the program's cases for CTest.
function(kaldo_gtest target)
  if(NOT KALDO_TESTS_BY_PROGRAM)
    gtest_discover_tests(${target} ${ARGN})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 _kaldo "NO_PRETTY_VALUES" "DISCOVERY_TIMEOUT;DISCOVERY_MODE" "PROPERTIES")
  # A case's time limit is not the whole program's: CTest's own applies.
  set(_kaldo_properties ${_kaldo_PROPERTIES})
  list(FIND _kaldo_properties TIMEOUT _kaldo_at)
  if(_kaldo_at GREATER -1)
    math(EXPR _kaldo_value "${_kaldo_at} + 1")
    list(REMOVE_AT _kaldo_properties ${_kaldo_at} ${_kaldo_value})
  endif()
  add_test(NAME ${target} COMMAND ${target})
  if(_kaldo_properties)
    set_tests_properties(${target} PROPERTIES ${_kaldo_properties})
  endif()
endfunction()
