/*
 * Plain element-wise loops over float, int16, double and complex arrays, plus memset, memcpy and
 * memmove wrappers for filling and copying. Only the two fused multiply-add entry points go
 * through the runtime-chosen kernel table, so only they can round differently on AVX2/FMA
 * processors. Every loop runs while i < n, so a count of 0 or less writes nothing. The memory
 * helpers test n > 0 before the count is cast to size_t, where a negative count would become a
 * huge byte count.
 */
#include "foundation/halvorn_math_arithmetic.h"

#include <cstring>

#include "foundation/halvorn_math_complex.h"
#include "foundation/halvorn_math_kernels.h"

namespace {

template <typename T>
void zero_elements(T* dst, int n) {
  if (n > 0) {
    // An all-zero bit pattern is +0.0 for IEEE float and double and (0, 0) for Ipp32fc, so one
    // memset clears every element type served here.
    std::memset(static_cast<void*>(dst), 0, static_cast<std::size_t>(n) * sizeof(T));
  }
}

template <typename T>
void copy_elements(const T* src, T* dst, int n) {
  // Skipping src == dst makes copying a buffer onto itself a no-op instead of a memcpy on
  // identical ranges, which memcpy does not permit.
  if (n > 0 && src != dst) {
    std::memcpy(static_cast<void*>(dst), src, static_cast<std::size_t>(n) * sizeof(T));
  }
}

template <typename T>
void move_elements(const T* src, T* dst, int n) {
  // Unlike the copy above, memmove gives the right result when the ranges partly overlap, as in
  // the shift step of hvn_shift_and_clear.
  if (n > 0 && src != dst) {
    std::memmove(static_cast<void*>(dst), src, static_cast<std::size_t>(n) * sizeof(T));
  }
}

// Component-wise sum and difference for the complex loops below, visible only in this file.
inline Ipp32fc operator+(Ipp32fc a, Ipp32fc b) { return Ipp32fc{a.re + b.re, a.im + b.im}; }
inline Ipp32fc operator-(Ipp32fc a, Ipp32fc b) { return Ipp32fc{a.re - b.re, a.im - b.im}; }

}  // namespace

void hvn_zero(double* dst, int n) { zero_elements(dst, n); }
void hvn_zero(float* dst, int n) { zero_elements(dst, n); }
void hvn_zero(int16_t* dst, int n) { zero_elements(dst, n); }
void hvn_zero(Ipp32fc* dst, int n) { zero_elements(dst, n); }

void hvn_set(float* dst, float value, int n) {
  for (int i = 0; i < n; ++i) dst[i] = value;
}
void hvn_set(Ipp32fc* dst, Ipp32fc value, int n) {
  for (int i = 0; i < n; ++i) dst[i] = value;
}

void hvn_copy(const float* src, float* dst, int n) { copy_elements(src, dst, n); }
void hvn_copy(const int16_t* src, int16_t* dst, int n) { copy_elements(src, dst, n); }
void hvn_copy(const Ipp32fc* src, Ipp32fc* dst, int n) { copy_elements(src, dst, n); }
void hvn_move(const float* src, float* dst, int n) { move_elements(src, dst, n); }
void hvn_move(const Ipp32fc* src, Ipp32fc* dst, int n) { move_elements(src, dst, n); }

void hvn_add(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}
void hvn_add(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}
void hvn_add_I(const float* src, float* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = srcdst[i] + src[i];
}
void hvn_add_I(const Ipp32fc* src, Ipp32fc* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = srcdst[i] + src[i];
}
void hvn_addC_I(float* buf, float c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = buf[i] + c;
}

void hvn_subtract(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = b[i] - a[i];
}
void hvn_subtract(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = b[i] - a[i];
}
void hvn_subtractC(const float* src, float* dst, float c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] - c;
}
void hvn_subtract_I(const float* src, float* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = srcdst[i] - src[i];
}
void hvn_subtract_I(const Ipp32fc* src, Ipp32fc* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = srcdst[i] - src[i];
}
void hvn_subtractC_I(float* buf, float c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = buf[i] - c;
}

void hvn_multiply(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}
void hvn_multiply(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n) {
  // Complex product via hvn_cmul, e.g. (1, 2) x (3, 4) = (3 - 8, 4 + 6) = (-5, 10).
  for (int i = 0; i < n; ++i) dst[i] = hvn_cmul(a[i], b[i]);
}
void hvn_multiplyC(const float* src, float* dst, float c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] * c;
}
void hvn_multiplyC(const Ipp32fc* src, Ipp32fc* dst, Ipp32fc c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = hvn_cmul(src[i], c);
}
void hvn_multiply_I(const float* src, float* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = srcdst[i] * src[i];
}
void hvn_multiply_I(const Ipp32fc* src, Ipp32fc* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = hvn_cmul(srcdst[i], src[i]);
}
void hvn_multiplyC_I(float* buf, float c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = buf[i] * c;
}
void hvn_multiplyC_I(Ipp32fc* buf, Ipp32fc c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = hvn_cmul(buf[i], c);
}

void hvn_divide(const float* a, const float* b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = a[i] / b[i];
}
void hvn_divide(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n) {
  // hvn_cdiv works in double, e.g. (1, 0) / (0, 2): den = 4, re = 0, im = -2 / 4 = -0.5. A zero
  // divisor makes den 0 and the result inf or NaN.
  for (int i = 0; i < n; ++i) dst[i] = hvn_cdiv(a[i], b[i]);
}
void hvn_divide_I(const Ipp32fc* src, Ipp32fc* srcdst, int n) {
  for (int i = 0; i < n; ++i) srcdst[i] = hvn_cdiv(srcdst[i], src[i]);
}
void hvn_divideC(const float* src, float* dst, float c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] / c;
}
void hvn_divideC(const Ipp32fc* src, Ipp32fc* dst, Ipp32fc c, int n) {
  for (int i = 0; i < n; ++i) dst[i] = hvn_cdiv(src[i], c);
}
void hvn_divideC_I(float* buf, float c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = buf[i] / c;
}
void hvn_divideC_I(Ipp32fc* buf, Ipp32fc c, int n) {
  for (int i = 0; i < n; ++i) buf[i] = hvn_cdiv(buf[i], c);
}
void hvn_divideReverseC(const float* src, float* dst, float c, int n) {
  // Reciprocal form, e.g. c = 1 turns {2, 4} into {0.5, 0.25}; a zero element gives an infinity.
  for (int i = 0; i < n; ++i) dst[i] = c / src[i];
}

void hvn_fused_multiply_C_add(const float* src, float c, float* srcdst, float* /*scratch*/,
                              int n) {
  // Goes through the kernel table, e.g. src {1, 2}, c = 3, srcdst {10, 10} becomes {13, 16}. The n
  // > 0 test keeps a non-positive count from reaching the table at all.
  if (n > 0) halvorn::math_kernels::active().axpy(src, c, srcdst, n);
}

void hvn_fused_multiply_add(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* srcdst,
                            Ipp32fc* /*scratch*/, int n) {
  // The AVX2 form builds the complex product with a fused multiply-subtract/add, so its result may
  // differ from hvn_multiply followed by hvn_add_I in the last bit.
  if (n > 0) halvorn::math_kernels::active().complex_multiply_add(a, b, srcdst, n);
}
