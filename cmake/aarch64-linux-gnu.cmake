# Cross build for arm64 (aarch64) with Debian's g++-aarch64-linux-gnu.
# The compiler brings its own C and C++ runtime; every other library comes
# from LAPLACE_BENCH_SYSROOT, a folder of Debian's arm64 packages unpacked
# (scripts/test_arm64.sh fills one). The tests, and the programs they start,
# run under qemu-aarch64-static with that folder as their root for libraries.
# The device code is not cross-built: configure with -DLAPLACE_BENCH_CUDA=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# try_compile reads this file again in a fresh project: the environment
# carries the folder there.
if(NOT LAPLACE_BENCH_SYSROOT)
  set(LAPLACE_BENCH_SYSROOT "$ENV{LAPLACE_BENCH_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${LAPLACE_BENCH_SYSROOT}")
  message(FATAL_ERROR "LAPLACE_BENCH_SYSROOT ('${LAPLACE_BENCH_SYSROOT}') is not a folder of "
                      "unpacked arm64 packages: scripts/test_arm64.sh makes one")
endif()
set(ENV{LAPLACE_BENCH_SYSROOT} "${LAPLACE_BENCH_SYSROOT}")

# Libraries, headers and package files from the sysroot; programs (python3,
# ImageMagick) from the host.
set(CMAKE_FIND_ROOT_PATH "${LAPLACE_BENCH_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries DevIL needs in turn are found by the linker in the sysroot too.
set(laplace_bench_arm64_libraries
    "${LAPLACE_BENCH_SYSROOT}/usr/lib/aarch64-linux-gnu:${LAPLACE_BENCH_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${laplace_bench_arm64_libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${laplace_bench_arm64_libraries}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${laplace_bench_arm64_libraries}")

find_program(LAPLACE_BENCH_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LAPLACE_BENCH_QEMU_AARCH64};-L;${LAPLACE_BENCH_SYSROOT}")
