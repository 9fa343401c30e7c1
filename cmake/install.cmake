# install.cmake -- what `cmake --install` (and `make install`) puts where:
# the shared library with its SONAME links, the header, pkg-config and CMake package files, the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS inkband EXPORT inkbandTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/inkband.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(inkband_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/inkband)
install(EXPORT inkbandTargets NAMESPACE inkband:: DESTINATION ${inkband_cmake_dir}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/inkbandConfig.cmake.in
  ${PROJECT_BINARY_DIR}/inkbandConfig.cmake INSTALL_DESTINATION ${inkband_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/inkbandConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/inkbandConfig.cmake ${PROJECT_BINARY_DIR}/inkbandConfigVersion.cmake
  DESTINATION ${inkband_cmake_dir} COMPONENT development)

# The licence goes with the documentation (share/doc/inkband): the README,
# the guides and the man pages' sources, as Markdown that reads as text.
file(GLOB inkband_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${inkband_docs}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The .pc names its prefix relative to its own folder, so --prefix at install time still holds.
file(RELATIVE_PATH INKBAND_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" INKBAND_PC_PREFIX_FROM_PCDIR "${INKBAND_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/inkband.pc.in ${PROJECT_BINARY_DIR}/inkband.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/inkband.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# A program's man page: docs/PAGE.SECTION.md turned into roff by pandoc,
# built with the program and installed in manSECTION.
find_program(INKBAND_PANDOC pandoc)
function(inkband_man_page page section component)
  if(NOT INKBAND_PANDOC)
    message(WARNING "pandoc not found: the ${page}(${section}) man page is not built (scripts/install-deps.sh installs it)")
    return()
  endif()
  set(out ${PROJECT_BINARY_DIR}/${page}.${section})
  set(in ${PROJECT_SOURCE_DIR}/docs/${page}.${section}.md)
  add_custom_command(OUTPUT ${out}
    COMMAND ${INKBAND_PANDOC} -s -f markdown-smart -t man -o ${out} ${in}
    DEPENDS ${in}
    COMMENT "Man page ${page}.${section}")
  add_custom_target(${page}_man ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# A program installed in folder `dir` finds libinkband relative to itself, so
# a tree staged with DESTDIR and moved runs as it is; no RUNPATH at all when
# the library goes to a folder the loader searches anyway (a system prefix).
function(inkband_install_rpath target dir)
  set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_dirs)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
  else()
    file(RELATIVE_PATH to_lib ${dir} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  endif()
endfunction()

# The inkband program and its man page.
if(TARGET inkband_cli)
  inkband_install_rpath(inkband_cli ${CMAKE_INSTALL_FULL_BINDIR})
  install(TARGETS inkband_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  inkband_man_page(inkband 1 runtime)
endif()
if(TARGET rastertoinkband)
  inkband_install_rpath(rastertoinkband ${INKBAND_CUPS_SERVERBIN}/filter)
  inkband_man_page(rastertoinkband 8 cups)
endif()
if(TARGET inkband_printer_app)
  inkband_install_rpath(inkband_printer_app ${CMAKE_INSTALL_FULL_BINDIR})
  inkband_man_page(inkband-printer-app 8 runtime)
endif()

# The default printer profiles, one per preset, made at build time by
# host/gen/profile_gen.cpp. Installed programs find them from their own folder:
# the programs' bin or the filter's folder below CUPS's server binaries.
if(TARGET inkband_profiles)
  set(profiles ${CMAKE_INSTALL_FULL_DATADIR}/inkband/profiles)
  file(RELATIVE_PATH from_bindir ${CMAKE_INSTALL_FULL_BINDIR} ${profiles})
  set(from_filterdir ${from_bindir})
  if(DEFINED INKBAND_CUPS_SERVERBIN)
    file(RELATIVE_PATH from_filterdir ${INKBAND_CUPS_SERVERBIN}/filter ${profiles})
  endif()
  target_compile_definitions(inkband_host PRIVATE INKBAND_PROFILES_FROM_BINDIR="${from_bindir}"
    INKBAND_PROFILES_FROM_FILTERDIR="${from_filterdir}")
  install(DIRECTORY ${INKBAND_PROFILE_BUILD_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/inkband/profiles
    COMPONENT runtime FILES_MATCHING PATTERN "*.icc")
endif()
