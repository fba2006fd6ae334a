# Fails when the shared library LIBRARY exports any of the built-in tables
# (TABLES, comma-separated): they are internal to the library.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "," ";" tables "${TABLES}")
foreach(t ${tables})
  if(symbols MATCHES "[ \t]${t}\n")
    message(FATAL_ERROR "${LIBRARY} exports ${t}")
  endif()
endforeach()
