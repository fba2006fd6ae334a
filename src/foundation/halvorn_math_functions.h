#pragma once

#include "foundation/halvorn_math_types.h"

// Statistics, element-wise functions and complex-value helpers (float).
// Results outside a function's domain are the IEEE ones (log10 of 0 is -inf,
// of a negative number NaN, and so on). A count of 0 or less writes nothing.

// Arithmetic mean, accumulated in double. 0 for n <= 0.
float hvn_mean(const float* src, int n);
// Largest and smallest element; 0 for n <= 0.
float hvn_max(const float* src, int n);
float hvn_min(const float* src, int n);
// dst = max(a, b) per element; a NaN in either operand gives NaN, so that a
// NaN peak is not hidden from the stages that guard against it.
void hvn_max_every(const float* a, const float* b, float* dst, int n);

void hvn_abs(const float* src, float* dst, int n);
void hvn_sqr(const float* src, float* dst, int n);
void hvn_sqr_I(float* buf, int n);
void hvn_sqrt_I(float* buf, int n);
void hvn_log10(const float* src, float* dst, int n);
void hvn_log10_I(float* buf, int n);
void hvn_tanh(const float* src, float* dst, int n);
// dst = a raised to b (base first).
void hvn_pow(const float* a, const float* b, float* dst, int n);

// dst[i] = (re[i], im[i]); a null im gives zero imaginary parts.
void hvn_real_to_complex(const float* re, const float* im, Ipp32fc* dst, int n);
void hvn_complex_to_real(const Ipp32fc* src, float* re, float* im, int n);
void hvn_get_real_part(const Ipp32fc* src, float* re, int n);
void hvn_get_imag_part(const Ipp32fc* src, float* im, int n);
void hvn_magnitude(const Ipp32fc* src, float* dst, int n);
void hvn_magnitude(const float* re, const float* im, float* dst, int n);
// atan2(im, re) in radians.
void hvn_phase(const Ipp32fc* src, float* dst, int n);
void hvn_polar_to_cart(const float* mag, const float* phase, Ipp32fc* dst, int n);
