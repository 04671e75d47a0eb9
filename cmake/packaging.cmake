# What users install: the install rules, and the packages that CPack makes of
# them with `cmake --build --preset <windows|linux> --target package`:
#
#   build/windows/quillmoor-<version>-win32.zip   quillmoor.exe, README.txt and
#                                                LICENSE.txt, in the zip's top
#   build/linux/quillmoor_<version>_<arch>.deb    /usr/bin/quillmoor and its
#                                                manual page
#
# tests/package/ checks both.

# The program's target, named here and nowhere else in this file.
set(quillmoor_program quillmoor)

set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VENDOR "the Quillmoor authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "turn Total Commander's start-menu entries into user commands")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)
# `--target package_source`: the tree as a tarball, without build trees and Git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/" "/\\.git$")
# Whatever the umask of the machine that builds the package.
set(directory_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_permissions})

if(WIN32)
  # One folder's worth of files for the user to unpack anywhere; the texts
  # with CR LF, so that every Notepad shows their lines.
  install(TARGETS ${quillmoor_program} RUNTIME DESTINATION .)
  set(texts ${CMAKE_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
    ${texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${texts}/README.txt ${texts}/LICENSE.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # CPack would call a 64-bit build made by mingw-w64 win32 as well.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  include(GNUInstallDirs)
  install(TARGETS ${quillmoor_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/docs/quillmoor.1.in ${CMAKE_BINARY_DIR}/quillmoor.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/quillmoor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmoor developers <dev@quillmoor.example>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DESCRIPTION [[
Quillmoor reads the start-menu entries of Total Commander's settings file,
named by the environment variable COMMANDER_INI, asks for a target settings
file (usually usercmd.ini) and writes each entry there as a user-defined
command, a section em_usercmd<N>, leaving the rest of the file as it was.

This build shows its file dialogs and message boxes on the terminal and
reads each answer as one line of standard input, so that a script can drive
a run completely; quillmoor(1) describes the protocol.]])

  # What Debian asks of a binary package beyond the installed files: the
  # manual page compressed, the copyright and the changelog in the package's
  # own doc folder. cmake --install leaves these out; CPack turns them on.
  set(debian ${CMAKE_BINARY_DIR}/debian)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n(.*)" line "${license}")
  set(copyright_holders "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" license_terms)
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms " ${license_terms}")
  file(CONFIGURE OUTPUT ${debian}/copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quillmoor
Upstream-Contact: @CPACK_DEBIAN_PACKAGE_MAINTAINER@

Files: *
Copyright: @copyright_holders@
License: Expat
@license_terms@
]])
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb-changelog.in ${debian}/changelog @ONLY)
  set(CPACK_CUSTOM_INSTALL_VARIABLES "QUILLMOOR_DEBIAN=${debian}")
  install(CODE "set(quillmoor_man_page [[${CMAKE_INSTALL_MANDIR}/man1/quillmoor.1]])
    set(quillmoor_doc_folder [[${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME}]])")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/debian-layout.cmake)
endif()

include(CPack)
