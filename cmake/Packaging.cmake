# The Debian package: `make package` (or cpack in a build tree) makes
# tolvane_<version>-<revision>_<arch>.deb in the build directory. Only what the install
# rules name goes in: the program, its manual page, and the copyright file and
# changelog that every Debian package carries.

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tolvane)
# A stripped program (the package's) also loses the compilers' version notes
# that the linked-in libraries bring, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvane\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
# Compressed as the manual page is (docs/), with neither a file name nor a
# time stamp in the gzip header.
configure_file(${TOLVANE_CHANGELOG} ${PROJECT_BINARY_DIR}/packaging/changelog.Debian COPYONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND ${TOLVANE_GZIP} -9 -n -k -f changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "Tolvane maker <${TOLVANE_MAKER_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a Chinese bank's foreign-exchange rates as a text table")
# One line of the package's long description a line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tolvane makes one HTTPS request to the public rate service of the"
  "Industrial and Commercial Bank of China and prints the foreign-exchange"
  "rates it publishes as a table framed with ASCII characters, laid out in"
  "terminal columns, followed by three notes in Chinese. It trusts only the"
  "root certificates compiled into it.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The revision of the packaging, from the changelog: a package of 0.1.0 is 0.1.0-1.
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE "${TOLVANE_DEBIAN_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOLVANE_MAKER_SITE}")
# Depends from what the program really links (dpkg-shlibdeps): the C library
# for the default static build, OpenSSL and the rest as well with shared ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND TOLVANE_CROSS_ARCH)
  # A package of the target's architecture. dpkg-shlibdeps finds the target's
  # C library, and beside it the symbols file of its package, in the libc6
  # package that tools/fetch-sysroot unpacked (cmake/Cross.cmake); with the
  # target's packages installed (multiarch) it finds them as usual.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TOLVANE_CROSS_ARCH})
  if(EXISTS "${TOLVANE_CROSS_SYSROOT}/packages/libc6/DEBIAN/symbols")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${TOLVANE_CROSS_SYSROOT}/packages/libc6/lib/${TOLVANE_CROSS_TRIPLET}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The files of the package get the time of SOURCE_DATE_EPOCH, as configured
# unless cpack is given another.
set(CPACK_TOLVANE_SOURCE_DATE_EPOCH "${TOLVANE_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake")

# `make package_source`: the tracked sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "/node_modules/")

include(CPack)
