# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tsl-robin-map REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED)

# The FFT back end, used by the foundation target alone.
add_library(halvorn_fft_backend INTERFACE)

if(HALVORN_FFT_BACKEND STREQUAL "FFTW")
  pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  target_link_libraries(halvorn_fft_backend INTERFACE PkgConfig::FFTW3F)
  target_compile_definitions(halvorn_fft_backend INTERFACE HALVORN_FFT_FFTW=1)
elseif(HALVORN_FFT_BACKEND STREQUAL "KISSFFT")
  pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
  target_link_libraries(halvorn_fft_backend INTERFACE PkgConfig::KISSFFT)
  target_compile_definitions(halvorn_fft_backend INTERFACE HALVORN_FFT_KISSFFT=1)
else()
  message(FATAL_ERROR "HALVORN_FFT_BACKEND must be FFTW or KISSFFT")
endif()
