# A build for another Debian architecture, with a toolchain file of
# cmake/toolchain/ (which names the architecture and the GNU triplet): the
# target's libraries are Debian 12's development packages of that
# architecture, unpacked into TOLVANE_CROSS_SYSROOT by tools/fetch-sysroot
# once per build tree (configuring again fetches nothing). Only libraries,
# headers and CMake packages are looked up there; programs are the machine's.
set(TOLVANE_CROSS_SYSROOT "${CMAKE_BINARY_DIR}/sysroot" CACHE PATH
    "The target's development packages unpacked (fetched into the build tree by default); / for those installed with dpkg's multiarch")
if(TOLVANE_CROSS_SYSROOT STREQUAL "${CMAKE_BINARY_DIR}/sysroot"
   AND NOT EXISTS "${TOLVANE_CROSS_SYSROOT}/.fetched")
  message(STATUS "Fetching the ${TOLVANE_CROSS_ARCH} development packages (Debian 12) into ${TOLVANE_CROSS_SYSROOT}")
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/tools/fetch-sysroot" "${TOLVANE_CROSS_ARCH}" "${TOLVANE_CROSS_SYSROOT}"
    RESULT_VARIABLE tolvane_fetched
    OUTPUT_VARIABLE tolvane_fetch_out
    ERROR_VARIABLE tolvane_fetch_err)
  if(NOT tolvane_fetched EQUAL 0)
    message(FATAL_ERROR "Fetching the ${TOLVANE_CROSS_ARCH} development packages failed "
                        "(tools/fetch-sysroot ${TOLVANE_CROSS_ARCH}):\n${tolvane_fetch_err}")
  endif()
endif()
if(NOT TOLVANE_STATIC_DEPS AND NOT TOLVANE_CROSS_SYSROOT STREQUAL "/")
  # The shared libraries themselves are not among the packages fetched.
  message(FATAL_ERROR "A cross build links the libraries in (TOLVANE_STATIC_DEPS=ON) unless "
                      "TOLVANE_CROSS_SYSROOT is / (the target's packages installed with dpkg's multiarch)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${TOLVANE_CROSS_SYSROOT}")
if(NOT TOLVANE_CROSS_SYSROOT STREQUAL "/")
  # The headers' paths compiled in (the libraries' __FILE__) as on the
  # target, wherever the sysroot lies: the same program from any build tree.
  # This map, given last, is tried before those of the build tree.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${TOLVANE_CROSS_SYSROOT}/=/>")
endif()
# pkg-config reads the target's .pc files only, and prefixes the paths in
# them with the sysroot.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TOLVANE_CROSS_SYSROOT}/usr/lib/${TOLVANE_CROSS_TRIPLET}/pkgconfig:${TOLVANE_CROSS_SYSROOT}/usr/share/pkgconfig")
if(TOLVANE_CROSS_SYSROOT STREQUAL "/")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
else()
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TOLVANE_CROSS_SYSROOT}")
endif()
# For scripts/check-package, which runs the packed program.
set(TOLVANE_CROSS_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL "The emulator the target's programs run under")
message(STATUS "Cross build for Debian ${TOLVANE_CROSS_ARCH} (${TOLVANE_CROSS_TRIPLET}), "
               "libraries from ${TOLVANE_CROSS_SYSROOT}, run with: ${CMAKE_CROSSCOMPILING_EMULATOR}")
