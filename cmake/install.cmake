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

# The licence goes with the documentation (share/doc/inkband).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The .pc names its prefix relative to its own folder, so --prefix at install time still holds.
file(RELATIVE_PATH INKBAND_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" INKBAND_PC_PREFIX_FROM_PCDIR "${INKBAND_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/inkband.pc.in ${PROJECT_BINARY_DIR}/inkband.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/inkband.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The inkband program and its man page, built from docs/inkband.1.md by pandoc.
if(TARGET inkband_cli)
  set_target_properties(inkband_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS inkband_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  find_program(INKBAND_PANDOC pandoc)
  if(INKBAND_PANDOC)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/inkband.1
      COMMAND ${INKBAND_PANDOC} -s -f markdown-smart -t man -o ${PROJECT_BINARY_DIR}/inkband.1
              ${PROJECT_SOURCE_DIR}/docs/inkband.1.md
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/inkband.1.md
      COMMENT "Man page inkband.1")
    add_custom_target(inkband_man ALL DEPENDS ${PROJECT_BINARY_DIR}/inkband.1)
    install(FILES ${PROJECT_BINARY_DIR}/inkband.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT runtime)
  else()
    message(WARNING "pandoc not found: the inkband man page is not built (scripts/install-deps.sh installs it)")
  endif()
endif()

# The CUPS filter's man page, built the same way from docs/rastertoinkband.8.md.
if(TARGET rastertoinkband)
  find_program(INKBAND_PANDOC pandoc)
  if(INKBAND_PANDOC)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/rastertoinkband.8
      COMMAND ${INKBAND_PANDOC} -s -f markdown-smart -t man -o ${PROJECT_BINARY_DIR}/rastertoinkband.8
              ${PROJECT_SOURCE_DIR}/docs/rastertoinkband.8.md
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/rastertoinkband.8.md
      COMMENT "Man page rastertoinkband.8")
    add_custom_target(rastertoinkband_man ALL DEPENDS ${PROJECT_BINARY_DIR}/rastertoinkband.8)
    install(FILES ${PROJECT_BINARY_DIR}/rastertoinkband.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
      COMPONENT cups)
  endif()
endif()

# The default printer profiles, one per preset, made at build time by host/gen/profile_gen.cpp.
if(TARGET inkband_profiles)
  install(DIRECTORY ${INKBAND_PROFILE_BUILD_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/inkband/profiles
    COMPONENT runtime FILES_MATCHING PATTERN "*.icc")
endif()

# The printer application's man page, built the same way from docs/inkband-printer-app.8.md.
if(TARGET inkband_printer_app)
  find_program(INKBAND_PANDOC pandoc)
  if(INKBAND_PANDOC)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/inkband-printer-app.8
      COMMAND ${INKBAND_PANDOC} -s -f markdown-smart -t man -o ${PROJECT_BINARY_DIR}/inkband-printer-app.8
              ${PROJECT_SOURCE_DIR}/docs/inkband-printer-app.8.md
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/inkband-printer-app.8.md
      COMMENT "Man page inkband-printer-app.8")
    add_custom_target(inkband_printer_app_man ALL DEPENDS ${PROJECT_BINARY_DIR}/inkband-printer-app.8)
    install(FILES ${PROJECT_BINARY_DIR}/inkband-printer-app.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
      COMPONENT runtime)
  endif()
endif()
