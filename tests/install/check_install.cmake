# Installs the build tree into a fresh prefix, then builds and runs the
# tiny C host against it twice: with pkg-config and with find_package.
#   -DBUILD_DIR= -DPREFIX= -DLIBDIR= -DINCLUDEDIR= -DWORK_DIR= -DHOST_DIR= -DCC= -DPKG_CONFIG=
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

foreach(f ${INCLUDEDIR}/halvorn.h ${LIBDIR}/pkgconfig/halvorn.pc ${LIBDIR}/cmake/halvorn/halvorn-config.cmake)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB _libs ${PREFIX}/${LIBDIR}/libhalvorn.so*)
list(LENGTH _libs _count)
if(NOT _count EQUAL 3)
  message(FATAL_ERROR "want libhalvorn.so, its SONAME link and the versioned file: ${_libs}")
endif()
set(ENV{LD_LIBRARY_PATH} ${PREFIX}/${LIBDIR})

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs halvorn)
string(STRIP "${run_output}" _flags)
separate_arguments(_flags UNIX_COMMAND "${_flags}")
run(${CC} ${HOST_DIR}/host.c ${_flags} -o ${WORK_DIR}/host_pkg_config)
run(${WORK_DIR}/host_pkg_config)
message(STATUS "pkg-config host: ${run_output}")

# find_package
run(${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/cmake_host -DCMAKE_PREFIX_PATH=${PREFIX}
  -DCMAKE_C_COMPILER=${CC})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run(${WORK_DIR}/cmake_host/host)
message(STATUS "find_package host: ${run_output}")
