/*
 * Scalar reductions and element-wise maths over float arrays, plus splitting, joining and
 * converting complex values, each a direct loop over the C library's float functions. No state is
 * kept between calls, and the reductions return 0 for an empty input.
 */
#include "foundation/halvorn_math_functions.h"

#include <cmath>

float hvn_mean(const float* src, int n) {
  if (n <= 0) return 0.0f;
  double sum = 0.0;
  // Summing in double keeps rounding error small on long buffers before the single division.
  for (int i = 0; i < n; ++i) sum += src[i];
  return static_cast<float>(sum / n);
}

float hvn_max(const float* src, int n) {
  if (n <= 0) return 0.0f;
  float m = src[0];
  for (int i = 1; i < n; ++i) {
    // A NaN element never compares greater, so it is skipped; only a NaN in src[0] makes the
    // result NaN.
    if (src[i] > m) m = src[i];
  }
  return m;
}

float hvn_min(const float* src, int n) {
  if (n <= 0) return 0.0f;
  float m = src[0];
  for (int i = 1; i < n; ++i) {
    if (src[i] < m) m = src[i];
  }
  return m;
}

void hvn_max_every(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = a[i];
    const float y = b[i];
    // A NaN x takes the first branch. A NaN y fails both tests and is taken as y, so a NaN in
    // either operand gives NaN.
    dst[i] = (x > y || x != x) ? x : y;
  }
}

void hvn_abs(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::fabs(src[i]);
}

void hvn_sqr(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}

void hvn_sqr_I(float* buf, int n) { hvn_sqr(buf, buf, n); }

void hvn_sqrt_I(float* buf, int n) {
  for (int i = 0; i < n; ++i) buf[i] = std::sqrt(buf[i]);
}

void hvn_log10(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::log10(src[i]);
}

void hvn_log10_I(float* buf, int n) { hvn_log10(buf, buf, n); }

void hvn_tanh(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::tanh(src[i]);
}

void hvn_pow(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::pow(a[i], b[i]);
}

void hvn_real_to_complex(const float* re, const float* im, Ipp32fc* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = Ipp32fc{re[i], im != nullptr ? im[i] : 0.0f};
}

void hvn_complex_to_real(const Ipp32fc* src, float* re, float* im, int n) {
  for (int i = 0; i < n; ++i) {
    re[i] = src[i].re;
    im[i] = src[i].im;
  }
}

void hvn_get_real_part(const Ipp32fc* src, float* re, int n) {
  for (int i = 0; i < n; ++i) re[i] = src[i].re;
}

void hvn_get_imag_part(const Ipp32fc* src, float* im, int n) {
  for (int i = 0; i < n; ++i) im[i] = src[i].im;
}

void hvn_magnitude(const Ipp32fc* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::sqrt(src[i].re * src[i].re + src[i].im * src[i].im);
}

void hvn_magnitude(const float* re, const float* im, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

void hvn_phase(const Ipp32fc* src, float* dst, int n) {
  // Results lie in [-pi, pi]; (+0, +0) gives 0.
  for (int i = 0; i < n; ++i) dst[i] = std::atan2(src[i].im, src[i].re);
}

void hvn_polar_to_cart(const float* mag, const float* phase, Ipp32fc* dst, int n) {
  for (int i = 0; i < n; ++i) {
    // mag 2, phase pi/2 gives about (0, 2); the float cosine of pi/2 is not exactly 0.
    dst[i] = Ipp32fc{mag[i] * std::cos(phase[i]), mag[i] * std::sin(phase[i])};
  }
}
