# Runs TvScreens with a time limit; a failed or hung render is reported and
# never stops or holds the build.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${SCREENS_EXE} ${SCREENS_OUT}
  TIMEOUT 180
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(WARNING "TvScreens did not finish (${rc}):\n${out}\n${err}")
else()
  file(TOUCH ${SCREENS_STAMP})
endif()
