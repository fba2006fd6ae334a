# What a host finds under the install prefix: the C header, the versioned
# shared library with its SONAME link, a pkg-config file and a CMake package
# (find_package(halvorn) -> halvorn::halvorn).
include(CMakePackageConfigHelpers)

set_target_properties(halvorn PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/halvorn.h)
install(TARGETS halvorn EXPORT halvorn-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(HALVORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halvorn)
install(EXPORT halvorn-targets NAMESPACE halvorn:: DESTINATION ${HALVORN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/halvorn-config.cmake.in
  ${PROJECT_BINARY_DIR}/halvorn-config.cmake INSTALL_DESTINATION ${HALVORN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/halvorn-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/halvorn-config.cmake
  ${PROJECT_BINARY_DIR}/halvorn-config-version.cmake DESTINATION ${HALVORN_CMAKE_DIR})

# The prefix is written into the file when it is installed, so that
# `cmake --install --prefix` gives a file that points at where it went.
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/halvorn.pc.in\" \"${PROJECT_BINARY_DIR}/halvorn.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/halvorn.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
