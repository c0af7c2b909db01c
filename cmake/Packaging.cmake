# The Debian package: `make package` (or cpack in a build tree) makes
# tolvane_<version>_<arch>.deb in the build directory. Only what the install
# rules name goes in: the program and its manual page.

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
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOLVANE_MAKER_SITE}")
# Depends from what the program really links (dpkg-shlibdeps): the C library
# for the default static build, OpenSSL and the rest as well with shared ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# `make package_source`: the tracked sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "/node_modules/")

include(CPack)
