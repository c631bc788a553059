# Run by CPack after it has written the package (CPACK_POST_BUILD_SCRIPTS). The package is
# unpacked, put right in two ways, and built again by dpkg-deb, which checks the control
# file as it does so. The control file, the computed Depends and the Installed-Size are
# kept as CPack made them.
#
# - The folders CPack stages take the umask of whoever runs it (CMake applies
#   CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS through mkdir, which the umask masks), so
#   a package made under umask 077 would ship /usr/share/icons/... readable by root only.
#   Every folder gets 0755 and the control files 0644; the installed files already have
#   the modes the install rules give them.
# - The same sources give the same bytes: every member takes one time, SOURCE_DATE_EPOCH
#   when it is set, else the time of the tree's last commit, else the release date in
#   the changelog; dpkg-deb sorts the members, takes that time for the ar container, and
#   compresses on one thread (xz's output depends on whether it splits the work).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${CPACK_KALDO_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch "${CPACK_KALDO_RELEASE_EPOCH}")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH « ${epoch} » n'est pas un nombre de secondes.")
endif()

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

  # CPack strips the program as CMake does; Debian also drops the compilers' notes
  # (.comment, .note), which say nothing at run time. The md5sums follow.
  file(GLOB programs "${tree}/usr/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip n'a pas pu alléger ${program}.")
    endif()
  endforeach()
  execute_process(COMMAND sh -c "find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums"
    WORKING_DIRECTORY "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Impossible de recalculer les md5sums de ${tree}.")
  endif()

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
  execute_process(COMMAND find "${tree}" -exec touch -h -d "@${epoch}" {} +
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Impossible de dater les fichiers de ${tree}.")
  endif()

  # The tree was unpacked with the ownership of whoever runs CPack; the package records
  # root, as CPack's own archive did.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                          dpkg-deb --root-owner-group --threads-max=1 -Z${CPACK_DEBIAN_COMPRESSION_TYPE}
                          --build "${tree}" "${deb}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb n'a pas pu reconstruire ${deb} : ${output}${errors}")
  endif()
endforeach()
