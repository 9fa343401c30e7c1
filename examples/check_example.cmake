# Runs one example and reads its stream back with `inkband decode --json`:
# a well-formed stream of one page in mode MODE whose planes PLANES all print.
# EXAMPLE, CLI, WORK, MODE, PLANES, LINES (the page's raster lines);
# MAKE_INPUT: the command that writes the example's input file (its path is
# appended), when it takes one.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(args)
if(MAKE_INPUT)
  execute_process(COMMAND ${MAKE_INPUT} ${WORK}/input.png RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "making the input failed: ${rc}")
  endif()
  list(APPEND args ${WORK}/input.png)
endif()

execute_process(COMMAND ${EXAMPLE} ${args} ${WORK}/out.prn RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} exited with ${rc}: ${err}")
endif()

execute_process(COMMAND ${CLI} decode ${WORK}/out.prn --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE json ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "inkband decode exited with ${rc}: ${err}${json}")
endif()
string(JSON pages GET "${json}" pageCount)
string(JSON mode GET "${json}" pages 0 mode)
string(JSON lines GET "${json}" pages 0 lines)
if(NOT pages EQUAL 1 OR NOT mode EQUAL MODE OR NOT lines EQUAL LINES)
  message(FATAL_ERROR "want one page of ${LINES} lines in mode ${MODE}, got ${pages} pages, "
                      "the first of ${lines} lines in mode ${mode}")
endif()
string(JSON count LENGTH "${json}" pages 0 planes)
if(count EQUAL 0)
  message(FATAL_ERROR "the page has no planes")
endif()
set(inked "")
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last})
  string(JSON letter GET "${json}" pages 0 planes ${i} letter)
  string(JSON lines GET "${json}" pages 0 planes ${i} linesWithData)
  if(lines GREATER 0)
    string(APPEND inked ${letter})
  endif()
endforeach()
if(NOT inked STREQUAL PLANES)
  message(FATAL_ERROR "want planes ${PLANES} to print, got '${inked}'")
endif()
