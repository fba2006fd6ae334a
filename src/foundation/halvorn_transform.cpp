#include "foundation/halvorn_transform.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/halvorn_fft_backend.h"
#include "foundation/halvorn_math_arithmetic.h"

namespace {

constexpr int kLargestSize = 1 << 24;

int checked_size(int N) {
  if (N < 2 || N > kLargestSize || (N & (N - 1)) != 0) {
    throw std::invalid_argument("halvorn_FFT: size " + std::to_string(N) +
                                " is not a power of two between 2 and 2^24");
  }
  return N;
}

}  // namespace

// Both kinds run on one real-input transform pair. The complex object's
// forward input is real (its imaginary parts are zero by definition), and
// its inverses deliver only real parts, which are the inverse real transform
// of the spectrum's conjugate-symmetric part. Half-size work either way.
halvorn_FFT::halvorn_FFT(int N, bool real_input)
    : backend(std::make_unique<halvorn::real_fft_backend>(checked_size(N), !real_input)),
      size(N),
      real(real_input) {}

halvorn_FFT::~halvorn_FFT() = default;

const char* halvorn_FFT::backend_name() { return halvorn::real_fft_backend::name(); }

void halvorn_FFT::forward(const float* in, int len, Ipp32fc* out, int n) {
  const int N = size;
  len = std::clamp(len, 0, N);
  n = std::clamp(n, 0, N);
  hvn_copy(in, backend->forward_input(), len);
  backend->forward();
  const Ipp32fc* half = backend->forward_output();
  const int direct = std::min(n, N / 2 + 1);
  hvn_copy(half, out, direct);
  for (int k = N / 2 + 1; k < n; ++k) {
    const Ipp32fc mirror = half[N - k];
    out[k] = Ipp32fc{mirror.re, -mirror.im};
  }
}

void halvorn_FFT::FFT(const float* in, int len, Ipp32fc* out, int n) { forward(in, len, out, n); }

void halvorn_FFT::RFFT(const float* in, int len, Ipp32fc* out, int n) { forward(in, len, out, n); }

const float* halvorn_FFT::inverse(const Ipp32fc* in) {
  if (real) throw std::logic_error("halvorn_FFT: a real-input object has no inverse");
  const int N = size;
  Ipp32fc* half = backend->inverse_input();
  // Twice the conjugate-symmetric part; the 1/2 joins the 1/N scaling.
  half[0] = Ipp32fc{2.0f * in[0].re, 0.0f};
  for (int k = 1; k < N / 2; ++k) {
    half[k] = Ipp32fc{in[k].re + in[N - k].re, in[k].im - in[N - k].im};
  }
  half[N / 2] = Ipp32fc{2.0f * in[N / 2].re, 0.0f};
  backend->inverse();
  return backend->inverse_output();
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

void halvorn_FFT::flush() { hvn_zero(backend->forward_input(), size); }
