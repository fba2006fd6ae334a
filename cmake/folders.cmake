# One library target per src/ folder. A folder target sees its own headers,
# the public include/ and the headers of the folder targets it links, and
# nothing else: each target's include root in the build tree holds one link,
# named after its folder, so "engine/halvorn_x.h" resolves only for targets
# that link `engine`. A wrong include then fails the build.
#
#   halvorn_folder(NAME [DEPENDS folder...])
#
# A folder without sources yet becomes an INTERFACE target with the same
# include root and dependencies; it turns into an OBJECT library as soon as a
# .cpp appears (the glob re-runs the configure step). Third-party libraries
# are linked next to the call, by the one folder target that uses them.
function(halvorn_folder name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(_root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${_root})
  if(NOT EXISTS ${_root}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${_root}/${name} SYMBOLIC)
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(_srcs)
    add_library(${name} OBJECT ${_srcs})
    halvorn_warnings(${name})
    halvorn_static_tls(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${_root})
    target_compile_definitions(${name} PUBLIC HALVORN_BUILDING_LIBRARY)
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
    set_property(GLOBAL APPEND PROPERTY HALVORN_OBJECT_FOLDERS ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include ${_root})
    target_compile_definitions(${name} INTERFACE HALVORN_BUILDING_LIBRARY)
    target_link_libraries(${name} INTERFACE ${arg_DEPENDS})
  endif()
endfunction()

# The library's thread-locals (the scratch pointer of the denoiser, the
# lock's hold table) are a few hundred bytes in all and live in the static
# TLS block. In the default model a library loaded with dlopen gets its
# thread-locals from malloc on each thread's first use, which would be an
# audio call.
function(halvorn_static_tls target)
  target_compile_options(${target} PRIVATE -ftls-model=initial-exec)
endfunction()

# Links third-party libraries to a folder target:
#   halvorn_folder_uses(NAME PUBLIC|PRIVATE lib...)
# While the folder has no sources, PUBLIC ones become INTERFACE and PRIVATE
# ones are left out (nothing of ours uses them yet).
function(halvorn_folder_uses name scope)
  get_target_property(_type ${name} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} ${scope} ${ARGN})
  elseif(scope STREQUAL "PUBLIC")
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
