# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR and
# checks that the programs and their manual pages are there.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(program IN ITEMS trelm trelm-score trelm-align trelm-gen trelm-vq)
  if(NOT EXISTS "${WORK_DIR}/${BIN_DIR}/${program}")
    message(FATAL_ERROR "${program} is not installed")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${MAN_DIR}/man1/${program}.1")
    message(FATAL_ERROR "the manual page ${program}(1) is not installed")
  endif()
endforeach()
execute_process(COMMAND "${WORK_DIR}/${BIN_DIR}/trelm-gen" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "^Usage: trelm-gen")
  message(FATAL_ERROR "the installed trelm-gen without arguments: ${status}, '${out}', '${err}'")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
