#pragma once

#include <memory>

#include "foundation/halvorn_math_types.h"

namespace halvorn {

// Unscaled real-input transform pair of one power-of-two size, on buffers
// the back end owns (so the library's plans always see aligned memory).
// Built on FFTW or KissFFT as the build chooses; plans are made once here,
// never on the audio path.
class real_fft_backend {
 public:
  // n: a power of two, at least 2. with_inverse: also plan the inverse.
  real_fft_backend(int n, bool with_inverse);
  ~real_fft_backend();
  real_fft_backend(const real_fft_backend&) = delete;
  real_fft_backend& operator=(const real_fft_backend&) = delete;

  float* forward_input();      // n samples; forward() leaves them unchanged
  Ipp32fc* forward_output();   // n/2 + 1 bins
  Ipp32fc* inverse_input();    // n/2 + 1 bins; inverse() may overwrite them
  float* inverse_output();     // n samples

  void forward();  // forward_input -> forward_output
  void inverse();  // inverse_input (a half spectrum) -> inverse_output, unscaled

  static const char* name();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace halvorn
