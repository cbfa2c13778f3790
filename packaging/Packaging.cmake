# What an installation holds besides the programs and help pages (manual
# pages, bash completion, software-centre metadata, the package's own
# documents), and the Debian package made from the whole installation with
# 'cpack -G DEB' in the build folder.

set(TARVELLE_APPSTREAM_ID "com.kelvane.tarvelle")
set(TARVELLE_HOMEPAGE "https://tarvelle.example.org/" CACHE STRING
  "Home page named in the software-centre metadata (ends with /)")
set(TARVELLE_SCREENSHOT_URL "${TARVELLE_HOMEPAGE}screenshot.png" CACHE STRING
  "Address of docs/screenshot.png as published, named in the software-centre metadata")
set(TARVELLE_MAINTAINER "Tarvelle maintainers <maintainers@tarvelle.example.org>" CACHE STRING
  "Maintainer field of the Debian package")

# Manual pages and the changelog go compressed, as Debian installs them:
# gzip -9n keeps the file name and time stamp out, so a rebuild gives the
# same bytes.
find_program(TARVELLE_GZIP gzip REQUIRED)
function(tarvelle_gzip source output)
  execute_process(COMMAND ${TARVELLE_GZIP} -9n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()

set(TARVELLE_MAN_PAGES tarvelle-cli)
if(TARVELLE_BUILD_GUI)
  list(APPEND TARVELLE_MAN_PAGES tarvelle)
endif()
foreach(page ${TARVELLE_MAN_PAGES})
  set(man ${CMAKE_BINARY_DIR}/share/man/man1/${page}.1)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${man} @ONLY)
  tarvelle_gzip(${man} ${man}.gz)
  install(FILES ${man}.gz DESTINATION share/man/man1)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/cli/tarvelle-cli.bash-completion
  DESTINATION share/bash-completion/completions RENAME tarvelle-cli)

if(TARVELLE_BUILD_GUI)
  set(TARVELLE_METAINFO ${CMAKE_BINARY_DIR}/share/metainfo/${TARVELLE_APPSTREAM_ID}.metainfo.xml)
  configure_file(${CMAKE_SOURCE_DIR}/app/tarvelle.metainfo.xml.in ${TARVELLE_METAINFO} @ONLY)
  install(FILES ${TARVELLE_METAINFO} DESTINATION share/metainfo)
endif()

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/share/doc/tarvelle/changelog COPYONLY)
tarvelle_gzip(${CMAKE_BINARY_DIR}/share/doc/tarvelle/changelog ${CMAKE_BINARY_DIR}/share/doc/tarvelle/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/share/doc/tarvelle/changelog.gz
  DESTINATION share/doc/tarvelle)

# The Debian package: everything above under /usr, the programs stripped,
# Depends computed by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelle)
set(CPACK_PACKAGE_VENDOR Kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVELLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find visually similar and duplicate images")
set(CPACK_PACKAGE_DESCRIPTION
  "Tarvelle finds visually similar and duplicate images in a folder tree. It
stretches each image to a small fingerprint, groups the images whose
similarity reaches a chosen threshold, shows each image next to its
duplicates, marks the lesser copies (smaller dimensions, or smaller files)
and deletes, or moves to the trash, what the user marks.
.
It reads JPEG, PNG, GIF, TIFF and fax, JPEG 2000, Targa, PCX, BMP, Windows
and enhanced metafiles, icons, cursors, Wireless Bitmap and the portable
bit, gray and pix maps.
.
The package holds the window program tarvelle and the command-line tool
tarvelle-cli, which runs the same scan and prints the groups as text or
JSON.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVELLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
