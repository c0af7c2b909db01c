# Debian 12 s390x (IBM Z, 64-bit and big-endian), built on a Debian 12 amd64
# machine and tested there under qemu-user: `make check-cross ARCH=s390x`, or
# by hand
#   cmake --preset cross-s390x && cmake --build --preset cross-s390x && ctest --preset cross-s390x
set(TOLVANE_CROSS_ARCH s390x)
set(TOLVANE_CROSS_TRIPLET s390x-linux-gnu)
set(TOLVANE_CROSS_QEMU qemu-s390x-static)
set(TOLVANE_OPENSSL_TARGET linux64-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
