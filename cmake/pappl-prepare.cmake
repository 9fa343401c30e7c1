# pappl-prepare.cmake -- the steps of PAPPL's build (cmake -P, from pappl.cmake).
# MODE=prepare: a fresh source tree from TARBALL with PATCHES applied in order.
# MODE=build: PAPPL configured static and installed into ROOT/install.
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "prepare")
  file(SHA256 "${TARBALL}" sum)
  if(NOT sum STREQUAL SHA256)
    message(FATAL_ERROR "${TARBALL} has changed since the build was configured (SHA-256 ${sum}); "
                        "fetch it again with: sudo bash scripts/install-deps.sh programs")
  endif()
  file(REMOVE_RECURSE "${ROOT}/src" "${ROOT}/unpack" "${ROOT}/install" "${ROOT}/patched.stamp")
  file(MAKE_DIRECTORY "${ROOT}/install/include")
  file(ARCHIVE_EXTRACT INPUT "${TARBALL}" DESTINATION "${ROOT}/unpack")
  file(RENAME "${ROOT}/unpack/pappl-1.3.1" "${ROOT}/src")
  file(REMOVE_RECURSE "${ROOT}/unpack")
  foreach(p IN LISTS PATCHES)
    cmake_path(GET p FILENAME name)
    # No fuzz: a patch that no longer fits exactly is a patch to redo.
    execute_process(COMMAND "${PATCH}" -p1 --fuzz=0 --batch --forward --no-backup-if-mismatch -i "${p}"
                    WORKING_DIRECTORY "${ROOT}/src" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "PAPPL patch ${name} does not apply to PAPPL 1.3.1 and the patches before it:\n${out}")
    endif()
    message(STATUS "PAPPL: applied ${name}")
  endforeach()
  file(TOUCH "${ROOT}/patched.stamp")
elseif(MODE STREQUAL "build")
  set(ENV{CC} "${CC}")
  set(ENV{CFLAGS} "${CFLAGS}")
  set(ENV{LDFLAGS} "${CFLAGS}")
  execute_process(COMMAND ./configure "--prefix=${ROOT}/install" --disable-shared --with-tls=gnutls
                          --with-dnssd=avahi --enable-libjpeg --enable-libpng --enable-libusb
                  WORKING_DIRECTORY "${ROOT}/src" RESULT_VARIABLE rc
                  OUTPUT_FILE "${ROOT}/configure.log" ERROR_FILE "${ROOT}/configure.log")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "PAPPL's configure failed; see ${ROOT}/configure.log and ${ROOT}/src/config.log")
  endif()
  # PAM has no configure switch that fails when it is missing (its --enable-libpam is misspelt).
  file(STRINGS "${ROOT}/src/config.h" found REGEX "^#define HAVE_(LIBPAM|GNUTLS|AVAHI|LIBJPEG|LIBPNG|LIBUSB) 1")
  list(LENGTH found n)
  if(NOT n EQUAL 6)
    message(FATAL_ERROR "PAPPL's configure left out a library the printer application needs "
                        "(found only: ${found}); see ${ROOT}/configure.log")
  endif()
  # Its own make, four jobs: a fixed share of the machine whatever drives this build.
  execute_process(COMMAND "${MAKE}" -C pappl -j4 install
                  WORKING_DIRECTORY "${ROOT}/src" RESULT_VARIABLE rc
                  OUTPUT_FILE "${ROOT}/build.log" ERROR_FILE "${ROOT}/build.log")
  if(NOT rc EQUAL 0)
    file(STRINGS "${ROOT}/build.log" lines)
    list(LENGTH lines n)
    math(EXPR from "${n} - 30")
    if(from LESS 0)
      set(from 0)
    endif()
    list(SUBLIST lines ${from} 30 tail)
    list(JOIN tail "\n" tail)
    message(FATAL_ERROR "PAPPL's build failed (${ROOT}/build.log):\n${tail}")
  endif()
else()
  message(FATAL_ERROR "pappl-prepare.cmake: MODE must be prepare or build")
endif()
