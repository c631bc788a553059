# The release build: build paths kept out of the binaries, and Debian's hardening flags.
#
# Optimised builds (Release, RelWithDebInfo, MinSizeRel, hence the default one and the
# package's) name files relative to the source and build folders, take the compiler and
# linker flags that dpkg-buildflags gives a Debian package with every hardening feature
# on, and are position-independent executables. The sanitized build keeps none of it:
# ASan brings its own checks and _FORTIFY_SOURCE's wrappers hide accesses from it. A
# debug build (-O0) cannot fortify anything.
option(KALDO_HARDENING "Debian's hardening flags (dpkg-buildflags) in optimised builds" ON)

set(_kaldo_optimised_types Release RelWithDebInfo MinSizeRel)
if(KALDO_SANITIZE OR NOT CMAKE_BUILD_TYPE IN_LIST _kaldo_optimised_types)
  message(STATUS "Options de durcissement : aucune")
  return()
endif()

# Reproducible binaries: the debug information (and with it the build ID), __FILE__ and
# the like name files relative to the source and build folders, not where they were built.
# GCC applies the last matching map, so the build folder, which may lie inside the source
# folder, comes last.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

if(NOT KALDO_HARDENING)
  message(STATUS "Options de durcissement : aucune")
  return()
endif()

find_program(KALDO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KALDO_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags est introuvable (paquet dpkg-dev, installé par scripts/deps.sh) ; "
                      "-DKALDO_HARDENING=OFF construit sans durcissement.")
endif()

# -g, -O2 and the file prefix map belong to the build type and to the lines below; what
# is left is the hardening (and -Wformat -Werror=format-security, which comes with it).
function(_kaldo_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${KALDO_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} a échoué (${status}).")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
_kaldo_buildflags(CPPFLAGS _kaldo_cppflags)
_kaldo_buildflags(CFLAGS _kaldo_cflags)
_kaldo_buildflags(CXXFLAGS _kaldo_cxxflags)
_kaldo_buildflags(LDFLAGS _kaldo_ldflags)

# Debian 12's dpkg does not know the stackclash and cfprotection features yet (later
# versions add them to the same set): the compiler's own flags, where it has them.
include(CheckCXXCompilerFlag)
foreach(_kaldo_flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KALDO_HAS${_kaldo_flag}" _kaldo_flag_var)
  check_cxx_compiler_flag(${_kaldo_flag} ${_kaldo_flag_var})
  if(${_kaldo_flag_var})
    foreach(_kaldo_list _kaldo_cflags _kaldo_cxxflags)
      if(NOT _kaldo_flag IN_LIST ${_kaldo_list})
        list(APPEND ${_kaldo_list} ${_kaldo_flag})
      endif()
    endforeach()
  endif()
endforeach()

add_compile_options(${_kaldo_cppflags}
  "$<$<COMPILE_LANGUAGE:C>:${_kaldo_cflags}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${_kaldo_cxxflags}>")
add_link_options(${_kaldo_ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

list(JOIN _kaldo_cxxflags " " _kaldo_shown)
list(JOIN _kaldo_ldflags " " _kaldo_shown_ld)
list(JOIN _kaldo_cppflags " " _kaldo_shown_cpp)
message(STATUS "Options de durcissement : ${_kaldo_shown_cpp} ${_kaldo_shown} ; ${_kaldo_shown_ld} ; PIE")
