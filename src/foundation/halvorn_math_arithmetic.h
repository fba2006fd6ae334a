#pragma once

#include <cstdint>

#include "foundation/halvorn_math_types.h"

// Filling, copying and element-wise arithmetic. The element count is always
// the last argument; a count of 0 or less writes nothing. Names ending in _I
// work in place, a C marks a constant operand. Non-_I forms may also be
// called with the destination equal to a source.

void hvn_zero(double* dst, int n);
void hvn_zero(float* dst, int n);
void hvn_zero(int16_t* dst, int n);
void hvn_zero(Ipp32fc* dst, int n);

void hvn_set(float* dst, float value, int n);
void hvn_set(Ipp32fc* dst, Ipp32fc value, int n);

// The ranges must not overlap.
void hvn_copy(const float* src, float* dst, int n);
void hvn_copy(const int16_t* src, int16_t* dst, int n);
void hvn_copy(const Ipp32fc* src, Ipp32fc* dst, int n);

// As hvn_copy, the ranges may overlap.
void hvn_move(const float* src, float* dst, int n);
void hvn_move(const Ipp32fc* src, Ipp32fc* dst, int n);

// dst = a + b
void hvn_add(const float* a, const float* b, float* dst, int n);
void hvn_add(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n);
// srcdst = srcdst + src
void hvn_add_I(const float* src, float* srcdst, int n);
void hvn_add_I(const Ipp32fc* src, Ipp32fc* srcdst, int n);
// buf = buf + c
void hvn_addC_I(float* buf, float c, int n);

// dst = b - a: the second operand minus the first.
void hvn_subtract(const float* a, const float* b, float* dst, int n);
void hvn_subtract(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n);
// dst = src - c
void hvn_subtractC(const float* src, float* dst, float c, int n);
// srcdst = srcdst - src
void hvn_subtract_I(const float* src, float* srcdst, int n);
void hvn_subtract_I(const Ipp32fc* src, Ipp32fc* srcdst, int n);
// buf = buf - c
void hvn_subtractC_I(float* buf, float c, int n);

// dst = a * b (the complex product for Ipp32fc)
void hvn_multiply(const float* a, const float* b, float* dst, int n);
void hvn_multiply(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n);
// dst = src * c
void hvn_multiplyC(const float* src, float* dst, float c, int n);
void hvn_multiplyC(const Ipp32fc* src, Ipp32fc* dst, Ipp32fc c, int n);
// srcdst = srcdst * src
void hvn_multiply_I(const float* src, float* srcdst, int n);
void hvn_multiply_I(const Ipp32fc* src, Ipp32fc* srcdst, int n);
// buf = buf * c
void hvn_multiplyC_I(float* buf, float c, int n);
void hvn_multiplyC_I(Ipp32fc* buf, Ipp32fc c, int n);

// dst = a / b: the first operand over the second.
void hvn_divide(const float* a, const float* b, float* dst, int n);
void hvn_divide(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* dst, int n);
// srcdst = srcdst / src
void hvn_divide_I(const Ipp32fc* src, Ipp32fc* srcdst, int n);
// dst = src / c
void hvn_divideC(const float* src, float* dst, float c, int n);
void hvn_divideC(const Ipp32fc* src, Ipp32fc* dst, Ipp32fc c, int n);
// buf = buf / c
void hvn_divideC_I(float* buf, float c, int n);
void hvn_divideC_I(Ipp32fc* buf, Ipp32fc c, int n);
// dst = c / src
void hvn_divideReverseC(const float* src, float* dst, float c, int n);

// srcdst = srcdst + src * c. scratch is neither read nor written.
void hvn_fused_multiply_C_add(const float* src, float c, float* srcdst, float* scratch, int n);
// srcdst = srcdst + a * b (complex). scratch is neither read nor written.
void hvn_fused_multiply_add(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* srcdst, Ipp32fc* scratch,
                            int n);
