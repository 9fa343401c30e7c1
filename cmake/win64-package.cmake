# win64-package.cmake -- the Windows package an integrator unpacks:
#   include/inkband.h        the interface
#   bin/inkband.dll          stripped, with its version resource
#   lib/inkband.lib          import library for MSVC's linker (from inkband.def)
#   lib/libinkband.dll.a     import library for MinGW
#   debug/inkband.dll.debug  the DLL's debug information (the DLL's debug link names it)
#   LICENSE, README-windows.md
# Included by the top-level CMakeLists in a Windows build: target
# win64_package writes inkband-VERSION-win64.zip and its unpacked folder
# (package/) into the build folder.

find_program(INKBAND_MINGW_OBJCOPY ${INKBAND_MINGW_TRIPLET}-objcopy REQUIRED)
find_program(INKBAND_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18 llvm-dlltool-17 llvm-dlltool-16
  llvm-dlltool-15 llvm-dlltool-14 REQUIRED)

set(package_name inkband-${PROJECT_VERSION}-win64)
set(INKBAND_WIN64_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package/${package_name})
set(INKBAND_WIN64_PACKAGE_ZIP ${PROJECT_BINARY_DIR}/${package_name}.zip)
set(stage ${INKBAND_WIN64_PACKAGE_DIR})

add_custom_command(OUTPUT ${INKBAND_WIN64_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/package ${INKBAND_WIN64_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/include ${stage}/bin ${stage}/lib ${stage}/debug
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/inkband.h ${stage}/include/
  # The debug information goes apart; the DLL keeps only a link to it (name and CRC).
  COMMAND ${INKBAND_MINGW_OBJCOPY} --only-keep-debug $<TARGET_FILE:inkband> ${stage}/debug/inkband.dll.debug
  COMMAND ${INKBAND_MINGW_OBJCOPY} --strip-debug --add-gnu-debuglink=${stage}/debug/inkband.dll.debug
          $<TARGET_FILE:inkband> ${stage}/bin/inkband.dll
  COMMAND ${INKBAND_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/lib/inkband.def -D inkband.dll
          -l ${stage}/lib/inkband.lib
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:inkband> ${stage}/lib/libinkband.dll.a
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows.md ${stage}/README-windows.md
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${INKBAND_WIN64_PACKAGE_ZIP} --format=zip ${package_name}
  DEPENDS inkband ${PROJECT_SOURCE_DIR}/include/inkband.h ${PROJECT_SOURCE_DIR}/lib/inkband.def
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/windows.md
  COMMENT "Packing ${package_name}.zip"
  VERBATIM)
add_custom_target(win64_package ALL DEPENDS ${INKBAND_WIN64_PACKAGE_ZIP})
