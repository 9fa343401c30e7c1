# pappl.cmake -- PAPPL 1.3.1 from Debian's source package, patched with the
# series in programs/printer-app/pappl/ and built static in the build folder.
# Defines the target inkband_pappl: PAPPL's headers, libpappl.a and the
# system libraries it needs (its pkg-config Libs.private).

set(INKBAND_PAPPL_CACHE "/var/cache/inkband/pappl" CACHE PATH
    "Where scripts/install-deps.sh keeps PAPPL's source package (.dsc and upstream tarball)")
cmake_path(SET pappl_series NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../programs/printer-app/pappl")
set(INKBAND_PAPPL_PATCHES "${pappl_series}" CACHE PATH
    "The folder of PAPPL patches to apply (another one to try a series without changing the tree)")

set(pappl_tarball "${INKBAND_PAPPL_CACHE}/pappl_1.3.1.orig.tar.gz")
# The series is made against this tarball; another one stops the build.
set(pappl_sha256 890fd12aca8e2b2a45d5a89ba5fc74b9ad8d3eeef39d31c6bbf9c563c311223a)
set(pappl_fetch "sudo bash scripts/install-deps.sh programs (apt-get source --download-only pappl in ${INKBAND_PAPPL_CACHE})")

# The tarball must be there, listed with its SHA-256 in a .dsc beside it, and be the one the series fits.
if(NOT EXISTS "${pappl_tarball}")
  message(FATAL_ERROR "PAPPL's source ${pappl_tarball} is missing; fetch it with: ${pappl_fetch}, "
                      "or configure with -DINKBAND_PRINTER_APP=OFF")
endif()
file(SHA256 "${pappl_tarball}" pappl_actual)
file(GLOB pappl_dscs "${INKBAND_PAPPL_CACHE}/pappl_1.3.1-*.dsc")
set(pappl_listed "")
foreach(dsc IN LISTS pappl_dscs)
  file(STRINGS "${dsc}" lines REGEX "^ [0-9a-f]+ [0-9]+ pappl_1\\.3\\.1\\.orig\\.tar\\.gz$")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^ ([0-9a-f]+) " sum "${line}")
    string(LENGTH "${CMAKE_MATCH_1}" n)
    if(n EQUAL 64)  # the Checksums-Sha256 line, not the SHA-1 or MD5 one
      list(APPEND pappl_listed "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(NOT pappl_listed)
  message(FATAL_ERROR "No .dsc in ${INKBAND_PAPPL_CACHE} lists the SHA-256 of ${pappl_tarball}; "
                      "fetch both with: ${pappl_fetch}")
endif()
if(NOT pappl_actual IN_LIST pappl_listed)
  message(FATAL_ERROR "${pappl_tarball} has changed: its SHA-256 ${pappl_actual} is not the one its .dsc "
                      "lists (${pappl_listed}); remove it and fetch it again with: ${pappl_fetch}")
endif()
if(NOT pappl_actual STREQUAL pappl_sha256)
  message(FATAL_ERROR "${pappl_tarball} is not the PAPPL 1.3.1 the patch series is made for "
                      "(SHA-256 ${pappl_actual}, expected ${pappl_sha256})")
endif()

find_package(PkgConfig REQUIRED)
find_package(Cups REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(PAPPL_DEPS REQUIRED IMPORTED_TARGET gnutls avahi-client libusb-1.0 pam)
find_program(INKBAND_MAKE NAMES make gmake REQUIRED)
find_program(INKBAND_PATCH patch REQUIRED)

file(GLOB pappl_patches CONFIGURE_DEPENDS "${INKBAND_PAPPL_PATCHES}/[0-9][0-9][0-9][0-9]-*.patch")
list(SORT pappl_patches)

set(pappl_root "${CMAKE_CURRENT_BINARY_DIR}/pappl")
set(pappl_source "${pappl_root}/src")
set(pappl_prefix "${pappl_root}/install")
set(pappl_library "${pappl_prefix}/lib/libpappl.a")
file(MAKE_DIRECTORY "${pappl_prefix}/include")

# PAPPL's own flags and warnings, never ours; under the sanitizers it gets
# AddressSanitizer too, so that faults inside PAPPL are caught where they happen.
set(pappl_cflags "")
if(INKBAND_SANITIZE)
  set(pappl_cflags "-fsanitize=address -fno-omit-frame-pointer")
endif()

# A fresh tree from the tarball whenever the tarball or a patch changes.
add_custom_command(
  OUTPUT "${pappl_root}/patched.stamp"
  COMMAND "${CMAKE_COMMAND}" "-DTARBALL=${pappl_tarball}" "-DSHA256=${pappl_sha256}" "-DROOT=${pappl_root}"
          -DMODE=prepare "-DPATCH=${INKBAND_PATCH}" "-DPATCHES=${pappl_patches}" -P "${CMAKE_CURRENT_LIST_DIR}/pappl-prepare.cmake"
  DEPENDS "${pappl_tarball}" ${pappl_patches} "${CMAKE_CURRENT_LIST_DIR}/pappl-prepare.cmake"
  COMMENT "Unpacking PAPPL 1.3.1 and applying ${INKBAND_PAPPL_PATCHES}"
  VERBATIM)

add_custom_command(
  OUTPUT "${pappl_library}"
  COMMAND "${CMAKE_COMMAND}" -DMODE=build "-DROOT=${pappl_root}" "-DCC=${CMAKE_C_COMPILER}"
          "-DCFLAGS=${pappl_cflags}" "-DMAKE=${INKBAND_MAKE}" -P "${CMAKE_CURRENT_LIST_DIR}/pappl-prepare.cmake"
  DEPENDS "${pappl_root}/patched.stamp" "${CMAKE_CURRENT_LIST_DIR}/pappl-prepare.cmake"
  COMMENT "Building PAPPL (logs in ${pappl_root})"
  VERBATIM)
add_custom_target(inkband_pappl_build DEPENDS "${pappl_library}")

add_library(inkband_pappl INTERFACE)
target_include_directories(inkband_pappl SYSTEM INTERFACE "${pappl_prefix}/include")
target_link_libraries(inkband_pappl INTERFACE "${pappl_library}" Cups::Cups PkgConfig::PAPPL_DEPS JPEG::JPEG PNG::PNG
                      ZLIB::ZLIB Threads::Threads m)
add_dependencies(inkband_pappl inkband_pappl_build)
