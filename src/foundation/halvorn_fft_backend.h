#pragma once

#include <memory>

#include "foundation/halvorn_math_types.h"

namespace halvorn {

// Unscaled complex transform pair of one size, on buffers the back end owns
// (so its plans always see the aligned memory they were made for). Built on
// FFTW or KissFFT as the build chooses; plans are made once here, never on
// the audio path.
class complex_fft_backend {
 public:
  // n: at least 1. with_inverse: also plan the inverse.
  complex_fft_backend(int n, bool with_inverse);
  ~complex_fft_backend();
  complex_fft_backend(const complex_fft_backend&) = delete;
  complex_fft_backend& operator=(const complex_fft_backend&) = delete;

  Ipp32fc* forward_input();   // forward() leaves it unchanged
  Ipp32fc* forward_output();
  Ipp32fc* inverse_input();   // inverse() leaves it unchanged
  Ipp32fc* inverse_output();

  void forward();  // forward_output = sum x e^{-2 pi i k t / n}
  void inverse();  // inverse_output = sum X e^{+2 pi i k t / n}, unscaled

  static const char* name();

 private:
  struct impl;
  std::unique_ptr<impl> state;
};

}  // namespace halvorn
