# report_in_browser.cmake -- loads `inkband decode --report` pages in headless
# Chromium: no console message (errors, blocked requests) and every page
# preview decoded and rendered.
#   cmake -DCLI=inkband -DSAMPLE=decode_sample_stream -DWORK=dir -P report_in_browser.cmake
find_program(CHROMIUM NAMES chromium chromium-browser REQUIRED)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

foreach(job photo cmyk)
  execute_process(COMMAND ${SAMPLE} ${WORK}/${job}.prn ${job} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${job}: the sample job failed (${rc})")
  endif()
  execute_process(COMMAND ${CLI} decode ${WORK}/${job}.prn --report ${WORK}/${job}.html
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${job}: inkband decode failed (${rc}): ${err}")
  endif()
  file(MAKE_DIRECTORY ${WORK}/profile-${job})
  # --dump-dom returns after the load event, when the report's script has
  # counted the decoded previews: the wait ends on the page, not on a clock.
  # The limit only stops a browser that hangs (both runs stay under the test's 240 s).
  execute_process(
    COMMAND ${CHROMIUM} --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
            --disable-background-networking --disable-component-update --disable-sync
            --user-data-dir=${WORK}/profile-${job} --enable-logging=stderr --v=0
            --dump-dom file://${WORK}/${job}.html
    RESULT_VARIABLE rc OUTPUT_VARIABLE dom ERROR_VARIABLE log TIMEOUT 110)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${job}: chromium failed (${rc}): ${log}")
  endif()
  string(REGEX MATCH "<body data-pages-expected=\"([0-9]+)\" data-rendered=\"([0-9]+)\"" body "${dom}")
  if(NOT body)
    message(FATAL_ERROR "${job}: the report's load script did not run")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL 2 OR NOT CMAKE_MATCH_2 EQUAL 2)
    message(FATAL_ERROR "${job}: expected 2 page previews rendered, the page expects ${CMAKE_MATCH_1} and rendered ${CMAKE_MATCH_2}")
  endif()
  string(REGEX MATCHALL "[^\n]*:CONSOLE[^\n]*" console "${log}")
  if(console)
    message(FATAL_ERROR "${job}: console messages:\n${console}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
