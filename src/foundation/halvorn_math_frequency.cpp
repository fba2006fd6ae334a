/*
 * Spectrum and decibel helpers built by chaining the kit's element-wise calls: each first step
 * writes dst and later steps work on it in place. Also holds the overlap-add shift, the conjugate
 * mirror for real-signal spectra and a symmetric Hann window computed in double and stored as
 * float.
 */
#include "foundation/halvorn_math_frequency.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_functions.h"

namespace {

template <typename T>
void shift_and_clear(T* buf, int shift, int len) {
  // A negative shift is treated like 0 and leaves buf as it was.
  if (len <= 0 || shift <= 0) return;
  if (shift >= len) {
    hvn_zero(buf, len);
    return;
  }
  // Example: len 8, shift 3 moves buf[3 .. 8) to buf[0 .. 5) and zeroes buf[5 .. 8). The ranges
  // overlap, hence move rather than copy.
  hvn_move(buf + shift, buf, len - shift);
  hvn_zero(buf + (len - shift), shift);
}

}  // namespace

void hvn_remove_zeroes(Ipp32fc* X, int n) {
  for (int i = 0; i < n; ++i) {
    if (X[i].re == 0.0f && X[i].im == 0.0f) X[i] = Ipp32fc{1e-7f, 0.0f};
  }
}

void hvn_shift_and_clear(float* buf, int shift, int len) { shift_and_clear(buf, shift, len); }
void hvn_shift_and_clear(Ipp32fc* buf, int shift, int len) { shift_and_clear(buf, shift, len); }

void hvn_mag_dB(const Ipp32fc* src, float* dst, int n) {
  hvn_magnitude(src, dst, n);
  hvn_log10_I(dst, n);
  // E.g. a magnitude of 10 gives 20 dB, 0.5 about -6.02 dB; a zero magnitude gives -inf.
  hvn_multiplyC_I(dst, 20.0f, n);
}

void hvn_mag_dB(const float* src, float* dst, int n) {
  hvn_abs(src, dst, n);
  hvn_log10_I(dst, n);
  hvn_multiplyC_I(dst, 20.0f, n);
}

void hvn_linear_to_dB(const float* src, float* dst, int n) {
  hvn_log10(src, dst, n);
  hvn_multiplyC_I(dst, 20.0f, n);
}

void hvn_linear_to_power_dB_I(float* buf, int n) {
  hvn_log10_I(buf, n);
  hvn_multiplyC_I(buf, 10.0f, n);
}

void hvn_dB_to_linear(const float* src, float* dst, int n) {
  hvn_divideC(src, dst, 20.0f, n);
  // E.g. -6 dB gives 10^-0.3, about 0.501.
  for (int i = 0; i < n; ++i) dst[i] = std::pow(10.0f, dst[i]);
}

void hvn_dB_to_linear_I(float* buf, int n) { hvn_dB_to_linear(buf, buf, n); }

void hvn_power_dB_to_linear_I(float* buf, int n) {
  hvn_divideC_I(buf, 10.0f, n);
  // E.g. 3 dB gives 10^0.3, about 1.995.
  for (int i = 0; i < n; ++i) buf[i] = std::pow(10.0f, buf[i]);
}

void hvn_constant_to_power(const float* src, float* dst, float c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::pow(c, src[i]);
}

void hvn_constant_to_power_I(float* buf, float c, int n) { hvn_constant_to_power(buf, buf, c, n); }

void hvn_power_spectrum_dB(const Ipp32fc* X, float* dst, int n) {
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) dst[i] = X[i].re * X[i].re + X[i].im * X[i].im;
  // n^2 in 64 bits: a 32-bit product would overflow from n = 46341 on.
  const std::int64_t n_squared = static_cast<std::int64_t>(n) * n;
  // Normalising by n^2 makes a bin of magnitude n read 0 dB: with n = 4 and X = (4, 0), the power
  // is 16 / 16 = 1, and log10 of 1 is 0.
  hvn_multiplyC_I(dst, 1.0f / static_cast<float>(n_squared), n);
  hvn_log10_I(dst, n);
  hvn_multiplyC_I(dst, 10.0f, n);
}

void hvn_copy_reverse_spectra(Ipp32fc* X, int n) {
  // N = 8, n = 5: k = 0 .. 2 writes X[5], X[6] and X[7] from the conjugates of X[3], X[2] and
  // X[1].
  for (int k = 0; k <= n - 3; ++k) {
    const Ipp32fc v = X[n - 2 - k];
    X[n + k] = Ipp32fc{v.re, -v.im};
  }
}

void hvn_hann_window_I(float* buf, int n) {
  // A one-point window has no width to taper over; the formula would divide
  // by zero, so it is defined as the identity.
  if (n <= 1) return;
  const double step = 2.0 * std::numbers::pi / (n - 1);
  // Each weight is computed once from the nearer end, so the window is
  // exactly symmetric and exactly zero at both ends.
  for (int i = 0; i < (n + 1) / 2; ++i) {
    // n = 3: step = pi, so i = 0 gives w = 0 and i = 1, the middle, gives w = 1.
    const float w = static_cast<float>(0.5 * (1.0 - std::cos(step * i)));
    buf[i] *= w;
    if (n - 1 - i != i) buf[n - 1 - i] *= w;
  }
}
