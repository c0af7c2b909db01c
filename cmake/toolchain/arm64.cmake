# Debian 12 arm64 (AArch64), built on a Debian 12 amd64 machine and tested
# there under qemu-user: `make check-cross ARCH=arm64`, or by hand
#   cmake --preset cross-arm64 && cmake --build --preset cross-arm64 && ctest --preset cross-arm64
set(TOLVANE_CROSS_ARCH arm64)
set(TOLVANE_CROSS_TRIPLET aarch64-linux-gnu)
set(TOLVANE_CROSS_QEMU qemu-aarch64-static)
set(TOLVANE_OPENSSL_TARGET linux-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
