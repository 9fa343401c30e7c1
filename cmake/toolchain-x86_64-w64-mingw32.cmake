# toolchain-x86_64-w64-mingw32.cmake -- cross build for 64-bit Windows with
# mingw-w64 (Debian: g++-mingw-w64-x86-64, installed by scripts/install-deps.sh).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(INKBAND_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${INKBAND_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${INKBAND_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER ${INKBAND_MINGW_TRIPLET}-windres)
find_program(INKBAND_MINGW_OBJDUMP ${INKBAND_MINGW_TRIPLET}-objdump)

# Headers and libraries come from the mingw-w64 sysroot only; programs
# (objdump, wine, cmp) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${INKBAND_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
