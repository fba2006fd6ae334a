/*
 * Runs real transforms of N points as one complex transform of N/2 points plus a packing pass from
 * math_kernels::active(). spectrum holds all N bins: forward fills it by unpacking, and
 * inverse_add rebuilds it from a half spectrum before packing.
 */
#include "foundation/halvorn_half_spectrum_fft.h"

#include <cmath>
#include <stdexcept>

#include "foundation/halvorn_fft_backend.h"
#include "foundation/halvorn_fft_packing.h"
#include "foundation/halvorn_math.h"
#include "foundation/halvorn_math_kernels.h"

namespace halvorn {

namespace {

int checked_size(int N) {
  if (N < 4 || (N & (N - 1)) != 0) {
    throw std::invalid_argument("half_spectrum_fft: size must be a power of two of at least 4");
  }
  return N;
}

}  // namespace

// A bad N throws inside the first member initializer, before the back end or any buffer is made.
half_spectrum_fft::half_spectrum_fft(int N, bool with_inverse)
    : backend(std::make_unique<complex_fft_backend>(checked_size(N) / 2, with_inverse)),
      twiddles(N / 2),
      spectrum(N),
      size(N) {
  halvorn::fft_packing::fill_twiddles(twiddles.data(), N);
}

half_spectrum_fft::~half_spectrum_fft() = default;

// Sample 2m is the real part of point m, sample 2m + 1 its imaginary part.
float* half_spectrum_fft::input() { return &backend->forward_input()->re; }

const Ipp32fc* half_spectrum_fft::forward() {
  backend->forward();
  math_kernels::active().real_fft_unpack(backend->forward_output(), twiddles.data(), spectrum.data(),
                                    size);
  return spectrum.data();
}

void half_spectrum_fft::forward_partition(const float* samples, int n, Ipp32fc* dst, int stride) {
  hvn_copy(samples, input(), n);
  const int bins = half_spectrum_bins(size);
  hvn_copy(forward(), dst, bins);
  // For N = 512 this stores 257 bins and 7 zeros, filling a stride of 264.
  hvn_zero(dst + bins, stride - bins);
}

void half_spectrum_fft::inverse_add(const Ipp32fc* half, float* acc) {
  const int N = size;
  const int M = N / 2;
  Ipp32fc* X = spectrum.data();
  X[0] = Ipp32fc{half[0].re, 0.0f};
  X[M] = Ipp32fc{half[M].re, 0.0f};
  // Mirrors bins 1 .. M - 1 as conjugates into N - 1 .. M + 1, because pack_bin also reads bins N
  // - k and M + k.
  for (int k = 1; k < M; ++k) {
    X[k] = half[k];
    X[N - k] = Ipp32fc{half[k].re, -half[k].im};
  }
  math_kernels::active().real_fft_pack(X, twiddles.data(), backend->inverse_input(), N);
  backend->inverse();
  const float* t = &backend->inverse_output()->re;
  // The packed inverse comes out 2N times too large, so 0.5 / N leaves the 1/N scale; N = 512
  // gives 1/1024.
  const float scale = 0.5f / static_cast<float>(N);
  for (int i = 0; i < N; ++i) acc[i] += t[i] * scale;
}

}  // namespace halvorn
