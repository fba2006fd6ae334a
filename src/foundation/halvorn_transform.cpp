#include "foundation/halvorn_transform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "foundation/halvorn_fft_backend.h"
#include "foundation/halvorn_fft_packing.h"
#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_kernels.h"

// Both kinds of object run their real transforms of N points on one complex
// transform of M = N/2 points (even samples as real parts, odd samples as
// imaginary parts), plus one O(N) pass that separates or combines the two
// halves. This is cheaper than the back ends' own real-data plans, and the
// same for both back ends. The complex object's forward input is real by
// definition, and its inverses deliver only real parts, which are the
// inverse real transform of the spectrum's conjugate-symmetric part.

namespace {

constexpr int kLargestSize = 1 << 24;

int checked_half_size(int N) {
  if (N < 2 || N > kLargestSize || (N & (N - 1)) != 0) {
    throw std::invalid_argument("halvorn_FFT: size " + std::to_string(N) +
                                " is not a power of two between 2 and 2^24");
  }
  return N / 2;
}

}  // namespace

halvorn_FFT::halvorn_FFT(int N, bool real_input)
    : backend(std::make_unique<halvorn::complex_fft_backend>(checked_half_size(N), !real_input)),
      twiddles(N / 2),
      spectrum(N),
      size(N),
      real(real_input) {
  halvorn::fft_packing::fill_twiddles(twiddles.data(), N);
}

halvorn_FFT::~halvorn_FFT() = default;

const char* halvorn_FFT::backend_name() { return halvorn::complex_fft_backend::name(); }

// The input buffer is the back end's forward input seen as N floats: sample
// 2m is the real part of point m, sample 2m + 1 its imaginary part.
float* halvorn_FFT::input() { return &backend->forward_input()->re; }

void halvorn_FFT::forward(const float* in, int len, Ipp32fc* out, int n) {
  len = std::clamp(len, 0, size);
  n = std::clamp(n, 0, size);
  hvn_copy(in, input(), len);
  backend->forward();
  const auto unpack = halvorn::math_kernels::active().real_fft_unpack;
  if (n == size) {
    unpack(backend->forward_output(), twiddles.data(), out, size);
  } else {
    unpack(backend->forward_output(), twiddles.data(), spectrum.data(), size);
    hvn_copy(spectrum.data(), out, n);
  }
}

void halvorn_FFT::FFT(const float* in, int len, Ipp32fc* out, int n) { forward(in, len, out, n); }

void halvorn_FFT::RFFT(const float* in, int len, Ipp32fc* out, int n) { forward(in, len, out, n); }

const float* halvorn_FFT::inverse(const Ipp32fc* in) {
  if (real) throw std::logic_error("halvorn_FFT: a real-input object has no inverse");
  halvorn::math_kernels::active().real_fft_pack(in, twiddles.data(), backend->inverse_input(), size);
  backend->inverse();
  return &backend->inverse_output()->re;
}

void halvorn_FFT::IFFT(const Ipp32fc* in, float* out, int n) {
  const float* t = inverse(in);
  const float scale = 0.5f / static_cast<float>(size);
  n = std::clamp(n, 0, size);
  for (int i = 0; i < n; ++i) out[i] += t[i] * scale;
}

void halvorn_FFT::IFFT_no_save(const Ipp32fc* in, float* out, int n) {
  const float* t = inverse(in);
  const float scale = 0.5f / static_cast<float>(size);
  n = std::clamp(n, 0, size);
  for (int i = 0; i < n; ++i) out[i] = t[i] * scale;
}

void halvorn_FFT::flush() { hvn_zero(input(), size); }
