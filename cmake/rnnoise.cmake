# RNNoise (BSD), from the copy in Debian's obs-studio source package, which
# scripts/setup extracts into third_party/rnnoise. A static, position-
# independent library with hidden visibility: none of its symbols leave
# libhalvorn.so. denoise.c is compiled through src/voice/halvorn_rnnoise_access.c,
# which adds the pitch accessor and the one-time table set-up.
set(HALVORN_RNNOISE_DIR ${PROJECT_SOURCE_DIR}/third_party/rnnoise)
if(NOT EXISTS ${HALVORN_RNNOISE_DIR}/src/denoise.c)
  message(FATAL_ERROR "RNNoise not found in third_party/rnnoise: run scripts/setup")
endif()

add_library(halvorn_rnnoise STATIC
  ${HALVORN_RNNOISE_DIR}/src/celt_lpc.c
  ${HALVORN_RNNOISE_DIR}/src/kiss_fft.c
  ${HALVORN_RNNOISE_DIR}/src/pitch.c
  ${HALVORN_RNNOISE_DIR}/src/rnn.c
  ${HALVORN_RNNOISE_DIR}/src/rnn_data.c
  ${PROJECT_SOURCE_DIR}/src/voice/halvorn_rnnoise_access.c
  ${PROJECT_SOURCE_DIR}/src/voice/halvorn_rnnoise_scratch.c)
# These two allocate their per-frame work arrays on the heap; the forced
# header sends those calls to the arena of the denoiser that runs the frame,
# so a frame allocates nothing.
set_source_files_properties(
  ${HALVORN_RNNOISE_DIR}/src/celt_lpc.c
  ${HALVORN_RNNOISE_DIR}/src/pitch.c
  PROPERTIES COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/src/voice/halvorn_rnnoise_scratch_redirect.h")
halvorn_static_tls(halvorn_rnnoise)
set_target_properties(halvorn_rnnoise PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(halvorn_rnnoise
  PRIVATE ${HALVORN_RNNOISE_DIR}/src
  PUBLIC ${HALVORN_RNNOISE_DIR}/include)
# Its FFT is Opus's; COMPILE_OPUS selects the forward transform it calls.
target_compile_definitions(halvorn_rnnoise PRIVATE COMPILE_OPUS)
target_link_libraries(halvorn_rnnoise PRIVATE m)
