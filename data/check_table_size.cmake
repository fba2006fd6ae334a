# Fails unless the blob BLOB and the symbol SYMBOL that the shared library
# LIBRARY links from it are both BYTES long.
file(SIZE "${BLOB}" blob_bytes)
if(NOT blob_bytes EQUAL BYTES)
  message(FATAL_ERROR "${BLOB} holds ${blob_bytes} bytes, not ${BYTES}")
endif()
execute_process(COMMAND "${NM}" -S --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
if(NOT symbols MATCHES "[0-9a-f]+ ([0-9a-f]+) [A-Za-z] ${SYMBOL}\n")
  message(FATAL_ERROR "${LIBRARY} has no symbol ${SYMBOL}")
endif()
math(EXPR symbol_bytes "0x${CMAKE_MATCH_1}")
if(NOT symbol_bytes EQUAL BYTES)
  message(FATAL_ERROR "${SYMBOL} is ${symbol_bytes} bytes, not ${BYTES}")
endif()
