# SPDX-License-Identifier: BSD-2-Clause
# Debian package of everything that `cmake --install` installs: the
# program, the shared and static library with its header and pkg-config
# file, the man pages and the bash completion.  Build it with
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_INSTALL_PREFIX=/usr -DV4ACL_BUILD_TESTS=OFF
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
# The prefix /usr at configure time gives the multiarch library directory.

set(CPACK_PACKAGE_NAME getnfs4acl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "getnfs4acl developers")
set(CPACK_PACKAGE_CONTACT "getnfs4acl developers <getnfs4acl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "print the NFSv4 access control lists of files")
set(CPACK_PACKAGE_DESCRIPTION
  "getnfs4acl prints the NFSv4 ACL that the file system keeps in the
extended attribute system.nfs4_acl_xdr for each file named on its command
line, as text (a comment header and one line per entry) or as one JSON
document per file.
.
The package also holds libv4acl, a C and C++ library that reads, renders,
parses, encodes, compares and edits NFSv4 ACLs, with its header and
pkg-config file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr "
    "to get Debian's multiarch library directory")
endif()

set(CPACK_DEBIAN_PACKAGE_NAME getnfs4acl)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig calls, for programs linking libv4acl.so.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Debian keeps man pages compressed: gzip them in the staging tree.
file(WRITE ${PROJECT_BINARY_DIR}/CPackCompressManPages.cmake [[
file(GLOB_RECURSE pages
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[0-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
]])
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/CPackCompressManPages.cmake)

include(CPack)

if(V4ACL_BUILD_TESTS)
  add_test(NAME deb_package
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/run.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_VERSION})
  set_tests_properties(deb_package PROPERTIES LABELS package
    ENVIRONMENT "LC_ALL=C" TIMEOUT 600)
endif()
