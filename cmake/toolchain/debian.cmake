# What the toolchain files of this folder share: a Debian 12 target of the
# architecture TOLVANE_CROSS_ARCH, whose GNU triplet is TOLVANE_CROSS_TRIPLET,
# built with Debian's cross compiler (g++-<triplet>) and run under qemu-user
# (TOLVANE_CROSS_QEMU). scripts/install-deps --cross <arch> installs both.
#
# The target's C library and C++ runtime come with the cross compiler, in
# /usr/<triplet>; the other libraries are Debian's packages of the target
# unpacked into TOLVANE_CROSS_SYSROOT (cmake/Cross.cmake fetches them).
# OpenSSL is built for the target as for the machine (cmake/OpenSSL.cmake:
# the Configure target TOLVANE_OPENSSL_TARGET, the compiler's prefix).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOLVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_CROSS_TRIPLET})

# Programs are the machine's; libraries, headers and packages the target's,
# only from the unpacked packages (CMAKE_FIND_ROOT_PATH, set by cmake/Cross.cmake).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for the target run under the emulator: the tests (add_test,
# gtest_discover_tests), the generators run while building
# (add_custom_command with a target as its command) and, through
# TOLVANE_TEST_EMULATOR, the programs the tests start. The target's loader
# and shared libraries are looked up under /usr/<triplet> first.
find_program(TOLVANE_CROSS_QEMU_PATH ${TOLVANE_CROSS_QEMU})
if(NOT TOLVANE_CROSS_QEMU_PATH)
  message(FATAL_ERROR "${TOLVANE_CROSS_QEMU} not found: scripts/install-deps --cross ${TOLVANE_CROSS_ARCH} "
                      "installs it (package qemu-user-static)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_CROSS_QEMU_PATH} -L /usr/${TOLVANE_CROSS_TRIPLET})
