# toolchain-aarch64-linux-gnu.cmake -- cross build for 64-bit Arm Linux (Debian:
# g++-aarch64-linux-gnu); programs run under qemu-aarch64 (qemu-user).
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#         [-DINKBAND_TARGET_PREFIX=<prefix with target libraries, such as GoogleTest>]
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(INKBAND_AARCH64_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER ${INKBAND_AARCH64_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${INKBAND_AARCH64_TRIPLET}-g++ REQUIRED)

# Test programs (and gtest_discover_tests) run through the user-mode emulator
# with the cross toolchain's C library.
find_program(INKBAND_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${INKBAND_QEMU_AARCH64} -L /usr/${INKBAND_AARCH64_TRIPLET})

# Headers and libraries from the target's sysroot (and a prefix of target
# builds, passed down to try_compile); programs from the build machine.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES INKBAND_TARGET_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${INKBAND_AARCH64_TRIPLET} ${INKBAND_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
