#pragma once

#include <memory>

#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_math_types.h"

// The convolutions keep only the non-redundant half of each spectrum of a
// real signal: bins 0 .. N/2 of an N-point transform. The rest follows by
// conjugate symmetry, and every product of two such spectra is again one,
// so nothing is lost. Stored partitions are padded to a multiple of eight
// bins (64 bytes), so every partition starts on a cache line.

namespace halvorn {

constexpr int half_spectrum_bins(int fft_size) { return fft_size / 2 + 1; }

constexpr int half_spectrum_stride(int fft_size) { return (half_spectrum_bins(fft_size) + 7) & ~7; }

class complex_fft_backend;

// Real transforms of N points that the convolutions run on half spectra
// (bins 0 .. N/2), with the same arithmetic as halvorn_FFT: one complex
// transform of N/2 points plus the kit's packing pass, so a half spectrum
// here equals the first N/2 + 1 bins there. Forward input and output stay
// in the object's buffers, so a caller writes its samples straight in and
// reads the bins straight out.
class half_spectrum_fft {
 public:
  // N: a power of two of at least 4. with_inverse: also set up inverse().
  half_spectrum_fft(int N, bool with_inverse);
  ~half_spectrum_fft();
  half_spectrum_fft(const half_spectrum_fft&) = delete;
  half_spectrum_fft& operator=(const half_spectrum_fft&) = delete;

  // N samples, zero at construction; forward() leaves them unchanged.
  float* input();
  // Unscaled forward transform of input(); returns N/2 + 1 bins, valid
  // until the next call.
  const Ipp32fc* forward();
  // Copies n samples to the start of input(), transforms, and stores the
  // N/2 + 1 bins at dst followed by zeros up to `stride` bins: one stored
  // partition of a response.
  void forward_partition(const float* samples, int n, Ipp32fc* dst, int stride);
  // Adds the inverse transform, scaled by 1/N, of the real signal whose
  // half spectrum is `half` (N/2 + 1 bins) to acc[0 .. N). The imaginary
  // parts of bins 0 and N/2 are not used.
  void inverse_add(const Ipp32fc* half, float* acc);

  int get_size() const { return size; }

 private:
  std::unique_ptr<complex_fft_backend> backend;
  hvn_buffer<Ipp32fc> twiddles;
  hvn_buffer<Ipp32fc> spectrum;  // all N bins
  int size;
};

}  // namespace halvorn
