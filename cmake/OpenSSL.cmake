# OpenSSL for tolvane: by default an OpenSSL 3.5 built here, static and cut
# down to what a TLS 1.2/1.3 client and the test service need; with
# TOLVANE_OPENSSL=system the machine's (find_package).
#
# Either way the targets OpenSSL::SSL and OpenSSL::Crypto exist afterwards.
#
# The built one comes from Debian 13's source package at the version in
# tools/openssl-version (tools/fetch-openssl, once per build tree: the
# unpacked source stays in the build tree and re-configuring does not fetch
# again) or from TOLVANE_OPENSSL_SOURCE, a local tarball or unpacked tree.

set(TOLVANE_OPENSSL "build" CACHE STRING
    "OpenSSL to link: build (3.5, built in the build tree) or system (the machine's)")
set_property(CACHE TOLVANE_OPENSSL PROPERTY STRINGS build system)
set(TOLVANE_OPENSSL_SOURCE "$ENV{TOLVANE_OPENSSL_SOURCE}" CACHE PATH
    "OpenSSL source to build instead of fetching it: a tarball or an unpacked tree")
set(TOLVANE_OPENSSL_FROM "" CACHE PATH
    "Another build tree whose built OpenSSL to link instead of building one here")

if(TOLVANE_OPENSSL STREQUAL "system")
  find_package(OpenSSL 3 REQUIRED)
  return()
elseif(NOT TOLVANE_OPENSSL STREQUAL "build")
  message(FATAL_ERROR "TOLVANE_OPENSSL is \"${TOLVANE_OPENSSL}\"; it must be build or system")
endif()

find_program(TOLVANE_PERL perl REQUIRED)
find_program(TOLVANE_MAKE NAMES make gmake REQUIRED)

file(STRINGS "${PROJECT_SOURCE_DIR}/tools/openssl-version" tolvane_openssl_version LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/openssl-version")
set(tolvane_openssl_dir "${CMAKE_BINARY_DIR}/openssl")

# The places OpenSSL compiles in (its configuration, default certificate
# store, modules and engines) are never used: the program trusts only its own
# roots and loads nothing. They name a place that does not exist, so nothing is
# ever read from there and the libraries carry no path of this build tree;
# `make install_dev` stages the libraries under install/ instead.
set(tolvane_openssl_fixed_prefix "/nonexistent/tolvane-openssl")

# Where the source tree is.
if(TOLVANE_OPENSSL_FROM)
  cmake_path(ABSOLUTE_PATH TOLVANE_OPENSSL_FROM NORMALIZE OUTPUT_VARIABLE tolvane_from)
  set(tolvane_openssl_prefix "${tolvane_from}/openssl/install${tolvane_openssl_fixed_prefix}")
  if(NOT EXISTS "${tolvane_openssl_prefix}/lib/libssl.a" OR NOT EXISTS "${tolvane_openssl_prefix}/lib/libcrypto.a")
    message(FATAL_ERROR "TOLVANE_OPENSSL_FROM (${tolvane_from}) holds no built OpenSSL "
                        "(${tolvane_openssl_prefix}/lib/libssl.a and libcrypto.a); build that tree first")
  endif()
elseif(TOLVANE_OPENSSL_SOURCE)
  cmake_path(ABSOLUTE_PATH TOLVANE_OPENSSL_SOURCE NORMALIZE OUTPUT_VARIABLE tolvane_given)
  if(IS_DIRECTORY "${tolvane_given}")
    set(tolvane_openssl_src "${tolvane_given}")
  elseif(EXISTS "${tolvane_given}")
    # Unpacked once per tarball.
    string(SHA256 tolvane_key "${tolvane_given}")
    string(SUBSTRING "${tolvane_key}" 0 12 tolvane_key)
    set(tolvane_unpacked "${tolvane_openssl_dir}/local-${tolvane_key}")
    if(NOT EXISTS "${tolvane_unpacked}/.unpacked")
      file(REMOVE_RECURSE "${tolvane_unpacked}")
      file(ARCHIVE_EXTRACT INPUT "${tolvane_given}" DESTINATION "${tolvane_unpacked}")
      file(TOUCH "${tolvane_unpacked}/.unpacked")
    endif()
    file(GLOB tolvane_top LIST_DIRECTORIES true "${tolvane_unpacked}/*/Configure")
    if(EXISTS "${tolvane_unpacked}/Configure")
      set(tolvane_openssl_src "${tolvane_unpacked}")
    elseif(tolvane_top)
      list(GET tolvane_top 0 tolvane_top)
      cmake_path(GET tolvane_top PARENT_PATH tolvane_openssl_src)
    endif()
  else()
    message(FATAL_ERROR "TOLVANE_OPENSSL_SOURCE: no such file or directory: ${tolvane_given}")
  endif()
  if(NOT tolvane_openssl_src OR NOT EXISTS "${tolvane_openssl_src}/Configure")
    message(FATAL_ERROR "TOLVANE_OPENSSL_SOURCE (${tolvane_given}) holds no OpenSSL source tree "
                        "(no Configure script)")
  endif()
else()
  string(REGEX REPLACE "^[0-9]+:" "" tolvane_upstream "${tolvane_openssl_version}")
  string(REGEX REPLACE "-[^-]*$" "" tolvane_upstream "${tolvane_upstream}")
  set(tolvane_openssl_src "${tolvane_openssl_dir}/openssl-${tolvane_upstream}")
  set(tolvane_have "")
  if(EXISTS "${tolvane_openssl_src}/.debian-version")
    file(STRINGS "${tolvane_openssl_src}/.debian-version" tolvane_have LIMIT_COUNT 1)
  endif()
  if(NOT tolvane_have STREQUAL tolvane_openssl_version)
    # Another version's build (after tools/bump-openssl) is started afresh.
    file(GLOB tolvane_old LIST_DIRECTORIES true "${tolvane_openssl_dir}/openssl-*")
    file(REMOVE_RECURSE ${tolvane_old} "${tolvane_openssl_dir}/build" "${tolvane_openssl_dir}/install"
         "${tolvane_openssl_dir}/src/openssl_build-stamp")
    message(STATUS "Fetching the source of OpenSSL ${tolvane_openssl_version} (Debian 13)")
    execute_process(
      COMMAND "${PROJECT_SOURCE_DIR}/tools/fetch-openssl" "${tolvane_openssl_version}" "${tolvane_openssl_dir}"
      RESULT_VARIABLE tolvane_fetched
      OUTPUT_VARIABLE tolvane_fetch_out
      ERROR_VARIABLE tolvane_fetch_err)
    if(NOT tolvane_fetched EQUAL 0 OR NOT EXISTS "${tolvane_openssl_src}/.debian-version")
      message(FATAL_ERROR
        "Fetching the OpenSSL source failed: tools/fetch-openssl ${tolvane_openssl_version} "
        "could not download or unpack Debian 13's source package openssl ${tolvane_openssl_version}."
        "\n${tolvane_fetch_err}\n"
        "To build without the network, point TOLVANE_OPENSSL_SOURCE at an OpenSSL 3.5 tarball "
        "or unpacked tree (-DTOLVANE_OPENSSL_SOURCE=/path/to/openssl-3.5.x.tar.gz), "
        "or use the machine's OpenSSL with -DTOLVANE_OPENSSL=system.")
    endif()
  endif()
endif()

if(NOT TOLVANE_OPENSSL_FROM)
# What is left out, and why:
#  - the libraries are linked in: no shared libraries, no loadable modules,
#    engines or dynamic loading, no legacy provider, no deprecated interfaces;
#    no programs, manual pages or tests of OpenSSL's own;
#  - protocols: TLS 1.2 and 1.3 only (no SSL 3, TLS 1.0/1.1, DTLS, QUIC), none
#    of SRP, external PSK, SRTP, NPN, compression, certificate transparency,
#    OCSP stapling; nor the CMS, TS, CMP and HTTP modules, the console UI,
#    handshake tracing or asynchronous jobs;
#  - algorithms that neither the default client cipher suites, the groups
#    offered, nor the signatures of the compiled-in roots and their chains
#    use. Kept: AES (GCM and the default CBC suites), ChaCha20-Poly1305, SHA-1
#    and SHA-2, RSA with PSS, ECDSA on the prime curves, X25519/Ed25519,
#    ML-KEM, and DH (its suites are in the default list).
set(tolvane_openssl_options
  no-shared no-module no-dso no-engine no-legacy no-deprecated
  no-apps no-docs no-tests no-autoload-config no-ui-console no-ssl-trace no-async
  no-ssl3 no-ssl3-method no-tls1 no-tls1-method no-tls1_1 no-tls1_1-method
  no-dtls no-dtls1-method no-dtls1_2-method no-quic
  no-srp no-psk no-srtp no-nextprotoneg no-comp no-ct no-ocsp
  no-cms no-ts no-cmp no-http no-tls-deprecated-ec no-integrity-only-ciphers
  no-aria no-bf no-blake2 no-camellia no-cast no-cmac no-des no-dsa no-ec2m no-gost
  no-idea no-md4 no-mdc2 no-ml-dsa no-slh-dsa no-ocb no-rc2 no-rc4 no-rmd160
  no-scrypt no-argon2 no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool)

# For another architecture (a toolchain file of cmake/toolchain/), OpenSSL's
# Configure target for it and the cross compiler's prefix; OpenSSL's build
# runs nothing that it builds.
set(tolvane_openssl_cross "")
if(CMAKE_CROSSCOMPILING)
  if(NOT TOLVANE_OPENSSL_TARGET OR NOT TOLVANE_CROSS_TRIPLET)
    message(FATAL_ERROR "A cross build of OpenSSL needs its Configure target (TOLVANE_OPENSSL_TARGET, e.g. "
                        "linux-aarch64) and the compiler's triplet (TOLVANE_CROSS_TRIPLET), as the toolchain "
                        "files of cmake/toolchain/ set them; or use -DTOLVANE_OPENSSL=system")
  endif()
  set(tolvane_openssl_cross ${TOLVANE_OPENSSL_TARGET} --cross-compile-prefix=${TOLVANE_CROSS_TRIPLET}-)
endif()

# Ninja's job slots are not shared with make: OpenSSL's make gets its own.
cmake_host_system_information(RESULT tolvane_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(TOLVANE_OPENSSL_JOBS "${tolvane_cores}" CACHE STRING "Parallel jobs of the OpenSSL build")

# __FILE__ (error records, allocation macros) names the sources relative to
# the build directory, ../openssl-<version>/... for a fetched source but any
# path for TOLVANE_OPENSSL_SOURCE: mapped to one name either way. Configure
# resolves symbolic links before relating the two directories; so does this.
file(REAL_PATH "${tolvane_openssl_src}" tolvane_src_real)
file(MAKE_DIRECTORY "${tolvane_openssl_dir}/build")
file(REAL_PATH "${tolvane_openssl_dir}/build" tolvane_build_real)
cmake_path(RELATIVE_PATH tolvane_src_real BASE_DIRECTORY "${tolvane_build_real}" OUTPUT_VARIABLE tolvane_src_rel)

set(tolvane_openssl_prefix "${tolvane_openssl_dir}/install${tolvane_openssl_fixed_prefix}")
include(ExternalProject)
ExternalProject_Add(openssl_build
  SOURCE_DIR "${tolvane_openssl_src}"
  BINARY_DIR "${tolvane_openssl_dir}/build"
  INSTALL_DIR "${tolvane_openssl_dir}/install"
  PREFIX "${tolvane_openssl_dir}"
  CONFIGURE_COMMAND "${TOLVANE_PERL}" <SOURCE_DIR>/Configure ${tolvane_openssl_options} ${tolvane_openssl_cross}
                    --prefix=${tolvane_openssl_fixed_prefix} --openssldir=${tolvane_openssl_fixed_prefix}/ssl
                    --libdir=lib -ffile-prefix-map=${tolvane_src_rel}/=openssl/
  # The build information's date (never linked into the program) from
  # SOURCE_DATE_EPOCH too, so the libraries are the same whenever built.
  BUILD_COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${TOLVANE_SOURCE_DATE_EPOCH}
                "${TOLVANE_MAKE}" -j${TOLVANE_OPENSSL_JOBS} build_libs
  INSTALL_COMMAND "${TOLVANE_MAKE}" DESTDIR=<INSTALL_DIR> install_dev
  BUILD_BYPRODUCTS "${tolvane_openssl_prefix}/lib/libssl.a" "${tolvane_openssl_prefix}/lib/libcrypto.a"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
  USES_TERMINAL_BUILD ON)
endif()

set(tolvane_libssl "${tolvane_openssl_prefix}/lib/libssl.a")
set(tolvane_libcrypto "${tolvane_openssl_prefix}/lib/libcrypto.a")
file(MAKE_DIRECTORY "${tolvane_openssl_prefix}/include")
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${tolvane_libcrypto}"
  INTERFACE_INCLUDE_DIRECTORIES "${tolvane_openssl_prefix}/include"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
if(TARGET openssl_build)
  add_dependencies(OpenSSL::Crypto openssl_build)
endif()
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${tolvane_libssl}"
  INTERFACE_INCLUDE_DIRECTORIES "${tolvane_openssl_prefix}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
if(TARGET openssl_build)
  add_dependencies(OpenSSL::SSL openssl_build)
endif()
set(OPENSSL_VERSION "${tolvane_openssl_version}")
if(TOLVANE_OPENSSL_FROM)
  message(STATUS "OpenSSL: the one built in ${tolvane_from}")
elseif(TOLVANE_OPENSSL_SOURCE)
  message(STATUS "OpenSSL: built in ${tolvane_openssl_dir} from ${tolvane_openssl_src}")
else()
  message(STATUS "OpenSSL: ${tolvane_openssl_version} (Debian 13), built in ${tolvane_openssl_dir}")
endif()
