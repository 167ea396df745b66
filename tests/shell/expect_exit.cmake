# Runs a program and checks its exit code:
#   cmake -DWANT=<code> -DPROGRAM=<path> [-DEMULATOR=<runner>] -DARGS=<a;b> -P expect_exit.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL WANT)
  message(FATAL_ERROR "exit code ${rc}, wanted ${WANT}\n${out}${err}")
endif()
message(STATUS "exit code ${rc}")
