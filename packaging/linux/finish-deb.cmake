# Run by CPack after it has written the package (CPACK_POST_BUILD_SCRIPTS). The package is
# unpacked, put right in two ways, and built again by dpkg-deb, which checks the control
# file as it does so. The computed Depends, the Installed-Size and the md5sums are kept as
# CPack made them.
#
# - CPack's DEB generator always writes "Section: devel" and "Priority: optional", with no
#   setting to leave them out. The format only recommends the two fields, and KALDO
#   Desktop claims no section: "devel" would file a desktop program among development
#   tools. Both lines are removed.
# - The folders CPack stages take the umask of whoever runs it (CMake applies
#   CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS through mkdir, which the umask masks), so
#   a package made under umask 077 would ship /usr/share/icons/... readable by root only.
#   Every folder gets 0755 and the control files 0644; the installed files already have
#   the modes the install rules give them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb ne peut pas ouvrir ${deb} : ${errors}")
  endif()

  file(READ "${tree}/DEBIAN/control" control)
  string(PREPEND control "\n")
  string(REGEX REPLACE "\n(Section|Priority):[^\n]*" "" control "${control}")
  string(SUBSTRING "${control}" 1 -1 control)
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  foreach(control_file control md5sums)
    if(EXISTS "${tree}/DEBIAN/${control_file}")
      file(CHMOD "${tree}/DEBIAN/${control_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries ITEMS "${tree}")
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()

  # The tree was unpacked with the ownership of whoever runs CPack; the package records
  # root, as CPack's own archive did.
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE}
                          --build "${tree}" "${deb}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb n'a pas pu reconstruire ${deb} : ${output}${errors}")
  endif()
endforeach()
