# Reruns the spatial table generator into RERUN_DIR and compares every table
# byte for byte with the one the build linked (REFERENCE_DIR).
file(REMOVE_RECURSE "${RERUN_DIR}")
execute_process(COMMAND "${GENERATOR}" "${SOFA}" "${RERUN_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${rc}")
endif()
string(REPLACE "," ";" tables "${TABLES}")
foreach(t ${tables})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    "${REFERENCE_DIR}/${t}.bin" "${RERUN_DIR}/${t}.bin" RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${t}.bin differs between two runs of the generator")
  endif()
  file(SHA256 "${RERUN_DIR}/${t}.bin" hash)
  message(STATUS "${t}.bin ${hash}")
endforeach()
file(REMOVE_RECURSE "${RERUN_DIR}")
