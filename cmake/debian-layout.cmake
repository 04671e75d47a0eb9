# Part of the install rules of the Linux build. Does nothing unless CPack makes
# the Debian package, which sets QUILLMOOR_DEBIAN to the folder that holds the
# package's copyright and changelog; then it lays the installed files out as
# Debian's rules ask: manual pages and changelogs compressed with `gzip -9n`
# (no name or time inside, so the same bytes every time), and the copyright
# beside the changelog in /usr/share/doc/<package>.
if(NOT QUILLMOOR_DEBIAN)
  return()
endif()

# file(INSTALL) puts DESTDIR before its destination itself; other commands
# need it spelled out.
file(INSTALL "${QUILLMOOR_DEBIAN}/copyright" "${QUILLMOOR_DEBIAN}/changelog"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${quillmoor_doc_folder}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                  WORLD_READ WORLD_EXECUTE)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(file "${root}/${quillmoor_man_page}" "${root}/${quillmoor_doc_folder}/changelog")
  message(STATUS "Compressing: ${file}")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file} failed: ${result}")
  endif()
endforeach()
