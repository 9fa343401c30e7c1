# check_dll.cmake -- reads back the built DLL.
#   cmake -DCHECK=exports -DDLL=inkband.dll -DREADOBJ=llvm-readobj -P check_dll.cmake
#     the export table lists exactly the ten functions with their ordinals,
#     and nothing else;
#   cmake -DCHECK=imports -DDLL=inkband.dll -DREADOBJ=llvm-readobj -P check_dll.cmake
#     the import table names only Windows system DLLs (the C and C++ runtimes
#     are linked in), and memory comes from KERNEL32's GlobalAlloc/GlobalFree;
#   cmake -DCHECK=objects -DREADOBJ=... -DOBJDUMP=x86_64-w64-mingw32-objdump -DOBJECTS="a.obj|b.obj" -P check_dll.cmake
#     the library's objects carry no export directives (dllexport), so the
#     .def alone decides the exports, and hold no constructors, TLS callbacks
#     or entry point, so loading and unloading the DLL runs none of its code.

# The table lib/inkband.def must produce, in ordinal order. Written out
# rather than derived: the names also sort into this order, so a DLL linked
# without the .def numbers them the same way, and only "nothing else" and
# each name's own ordinal tell the two apart.
set(expected_exports
  "1 OutputClose"
  "2 OutputComplete"
  "3 OutputFlush"
  "4 OutputFormFeed"
  "5 OutputInit"
  "6 OutputInitPart"
  "7 OutputInitTwo"
  "8 OutputOpen"
  "9 OutputProduce"
  "10 OutputProduceTwo")

# Windows' own DLLs; anything else (libgcc_s_*, libstdc++-6, libwinpthread-1)
# would have to ship with the driver.
set(system_dll_pattern "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")

function(readobj option out)
  execute_process(COMMAND ${READOBJ} ${option} ${DLL}
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READOBJ} ${option} ${DLL} failed: ${error}")
  endif()
  if(NOT text MATCHES "\nArch: x86_64\n")
    message(FATAL_ERROR "${DLL} is not an x86-64 image:\n${text}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "exports")
  readobj(--coff-exports lines)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Export {")
      set(ordinal "?")
      set(name "")
      set(forward "")
    elseif(line MATCHES "^  Ordinal: ([0-9]+)$")
      set(ordinal "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  Name: (.*)$")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ForwardedTo: (.*)$")
      set(forward " -> ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^}")
      list(APPEND found "${ordinal} ${name}${forward}")
    endif()
  endforeach()
  if(NOT found STREQUAL expected_exports)
    set(extra ${found})
    list(REMOVE_ITEM extra ${expected_exports})
    set(missing ${expected_exports})
    list(REMOVE_ITEM missing ${found})
    list(JOIN found "\n    " found_text)
    list(JOIN extra ", " extra_text)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "export table of ${DLL} is wrong (is lib/inkband.def linked, with its ordinals?)\n"
      "  missing: ${missing_text}\n  unexpected: ${extra_text}\n  found, by ordinal:\n    ${found_text}")
  endif()
  message(STATUS "exports: ${found}")

elseif(CHECK STREQUAL "imports")
  readobj(--coff-imports lines)
  set(dlls "")
  set(bad "")
  set(dll "")
  set(allocator "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(Delay)?Import {")
      set(dll "")
    elseif(line MATCHES "^  Name: (.*)$")
      set(dll "${CMAKE_MATCH_1}")
      list(APPEND dlls "${dll}")
      string(TOLOWER "${dll}" lower)
      if(NOT lower MATCHES "${system_dll_pattern}")
        list(APPEND bad "${dll}")
      endif()
    elseif(line MATCHES "^  Symbol: (GlobalAlloc|GlobalFree) ")
      string(TOLOWER "${dll}" lower)
      if(lower STREQUAL "kernel32.dll")
        list(APPEND allocator "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  if(NOT dlls)
    message(FATAL_ERROR "no import table read from ${DLL}")
  endif()
  if(bad)
    message(FATAL_ERROR "${DLL} imports from DLLs that are not part of Windows: ${bad}\n"
      "  all imports: ${dlls}\n  (link the C and C++ runtimes statically: -static)")
  endif()
  list(SORT allocator)
  if(NOT allocator STREQUAL "GlobalAlloc;GlobalFree")
    message(FATAL_ERROR "${DLL} does not take its memory from KERNEL32 GlobalAlloc/GlobalFree (found: ${allocator})")
  endif()
  message(STATUS "imports: ${dlls}")

elseif(CHECK STREQUAL "objects")
  string(REPLACE "|" ";" objects "${OBJECTS}")
  if(NOT objects)
    message(FATAL_ERROR "no objects given")
  endif()
  execute_process(COMMAND ${OBJDUMP} -h -t ${objects}
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed: ${error}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(problems "")
  set(read 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+):[ \t]+file format ")
      get_filename_component(object "${CMAKE_MATCH_1}" NAME)
      math(EXPR read "${read} + 1")
    # .ctors/.init_array: static constructors; .CRT$XC*/XI*: the same in the
    # MSVC layout; .CRT$XL*: TLS callbacks; .dtors/.fini_array, .CRT$XP*/XT*:
    # work at unload.
    elseif(line MATCHES "^ +[0-9]+ ((\\.ctors|\\.dtors|\\.init_array|\\.fini_array|\\.CRT\\$X[CILPT])[^ ]*)")
      list(APPEND problems "${object}: section ${CMAKE_MATCH_1}")
    # A defined entry point (section number not 0) would replace the runtime's.
    elseif(line MATCHES "\\(sec +[1-9][0-9]*\\).* (DllMain|DllEntryPoint|DllMainCRTStartup)$")
      list(APPEND problems "${object}: defines ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  execute_process(COMMAND ${READOBJ} --coff-directives ${objects}
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READOBJ} failed: ${error}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^File: (.+)$")
      get_filename_component(object "${CMAKE_MATCH_1}" NAME)
    elseif(line MATCHES "^Directive\\(s\\):.*-export:")
      list(APPEND problems "${object}: exports of its own (${line})")
    endif()
  endforeach()
  list(LENGTH objects count)
  if(NOT read EQUAL count)
    message(FATAL_ERROR "${OBJDUMP} read ${read} of ${count} objects")
  endif()
  if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "the library's objects must leave the exports to the .def and run nothing "
      "when the DLL loads or unloads:\n  ${problems}")
  endif()
  message(STATUS "objects: no export directives, constructors, TLS callbacks or entry point in ${count} objects")

else()
  message(FATAL_ERROR "CHECK must be exports, imports or objects")
endif()
