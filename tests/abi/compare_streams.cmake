# compare_streams.cmake -- the command stream that inkband.dll produced under
# wine must equal the Linux build's stream for the same jobs, byte for byte.
#   cmake -DWINDOWS_STREAM=windows.stream -DLINUX_STREAM=linux.stream -P compare_streams.cmake
# Each stream has a .jobs file beside it (name, offset, length and checksum
# per job) that points at the first job that differs.
foreach(stream IN ITEMS "${LINUX_STREAM}" "${LINUX_STREAM}.jobs" "${WINDOWS_STREAM}" "${WINDOWS_STREAM}.jobs")
  if(NOT EXISTS "${stream}")
    message(FATAL_ERROR "missing ${stream}: the Linux stream comes from tests/abi/native "
      "(make win64 builds it first), the Windows stream from the wine host")
  endif()
endforeach()

file(STRINGS "${LINUX_STREAM}.jobs" linux_jobs)
file(STRINGS "${WINDOWS_STREAM}.jobs" windows_jobs)
file(SIZE "${LINUX_STREAM}" linux_size)
file(SIZE "${WINDOWS_STREAM}" windows_size)
if(linux_size EQUAL 0)
  message(FATAL_ERROR "the Linux stream ${LINUX_STREAM} is empty: nothing to compare")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${LINUX_STREAM}" "${WINDOWS_STREAM}" RESULT_VARIABLE differ)
if(differ OR NOT linux_jobs STREQUAL windows_jobs)
  set(report "")
  list(LENGTH linux_jobs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET linux_jobs ${i} l)
    list(LENGTH windows_jobs wcount)
    set(w "(missing)")
    if(i LESS wcount)
      list(GET windows_jobs ${i} w)
    endif()
    if(NOT l STREQUAL w)
      string(APPEND report "\n  linux:   ${l}\n  windows: ${w}")
    endif()
  endforeach()
  execute_process(COMMAND cmp "${LINUX_STREAM}" "${WINDOWS_STREAM}" OUTPUT_VARIABLE where ERROR_VARIABLE where)
  string(STRIP "${where}" where)
  message(FATAL_ERROR "THE WINDOWS DLL'S COMMAND STREAM DIFFERS FROM THE LINUX BUILD'S\n"
    "  linux ${linux_size} bytes, windows ${windows_size} bytes; ${where}\n"
    "  jobs that differ:${report}")
endif()
list(LENGTH linux_jobs count)
message(STATUS "streams equal: ${linux_size} bytes in ${count} jobs")
