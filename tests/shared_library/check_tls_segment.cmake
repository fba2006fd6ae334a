# The shared library's TLS segment (its static TLS block, which glibc takes
# from every thread's stack in the host and which a library loaded with
# dlopen must find room for) stays at most MAX_BYTES.
#   -DREADELF= -DLIBRARY= -DMAX_BYTES=
execute_process(COMMAND ${READELF} -lW ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE headers ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -lW ${LIBRARY} failed (${rc}): ${err}")
endif()
# Type, offset, virtual and physical address, file size, memory size.
set(_hex "0x[0-9a-fA-F]+")
if(headers MATCHES "\n +TLS +${_hex} +${_hex} +${_hex} +${_hex} +(${_hex})")
  math(EXPR bytes "${CMAKE_MATCH_1}")
elseif(headers MATCHES "Program Headers:")
  set(bytes 0)
else()
  message(FATAL_ERROR "no program headers in the output of ${READELF} -lW ${LIBRARY}:\n${headers}")
endif()
message(STATUS "TLS segment of ${LIBRARY}: ${bytes} bytes (at most ${MAX_BYTES})")
if(bytes GREATER MAX_BYTES)
  message(FATAL_ERROR "the TLS segment is ${bytes} bytes, more than ${MAX_BYTES}")
endif()
