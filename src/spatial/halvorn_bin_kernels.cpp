/*
 * Provides the portable forms of the three multiply-add kernels, gathered into one
 * bin_kernel_table that kernel_forms::portable returns. The binaural form is the scaled form at
 * gain 1. All three accumulate through one complex multiply-add helper, so output bins only ever
 * have products added to them.
 */
#include "spatial/halvorn_bin_kernels.h"

#include "foundation/halvorn_math_complex.h"

namespace halvorn {
namespace {

inline void multiply_add(Ipp32fc a, Ipp32fc b, Ipp32fc& acc) {
  const Ipp32fc p = hvn_cmul(a, b);
  acc.re += p.re;
  acc.im += p.im;
}

void scaled_binaural_multiply_add_portable(const Ipp32fc* block, const Ipp32fc* half, float gain,
                                           const Ipp32fc* left, const Ipp32fc* right,
                                           Ipp32fc* left_block, Ipp32fc* right_block,
                                           Ipp32fc* left_half, Ipp32fc* right_half, int n) {
  for (int i = 0; i < n; ++i) {
    // The gain scales the two signal bins, not the filters. Each left and right filter bin is read
    // once per i and feeds two products.
    const Ipp32fc x{gain * block[i].re, gain * block[i].im};
    const Ipp32fc y{gain * half[i].re, gain * half[i].im};
    multiply_add(x, left[i], left_block[i]);
    multiply_add(x, right[i], right_block[i]);
    multiply_add(y, left[i], left_half[i]);
    multiply_add(y, right[i], right_half[i]);
  }
}

// A gain of exactly 1 leaves every product as it was.
void binaural_multiply_add_portable(const Ipp32fc* block, const Ipp32fc* half,
                                    const Ipp32fc* left, const Ipp32fc* right,
                                    Ipp32fc* left_block, Ipp32fc* right_block, Ipp32fc* left_half,
                                    Ipp32fc* right_half, int n) {
  scaled_binaural_multiply_add_portable(block, half, 1.0f, left, right, left_block, right_block,
                                        left_half, right_half, n);
}

void matrix_multiply_add_portable(const Ipp32fc* in_left, const Ipp32fc* in_right,
                                  const Ipp32fc* ltol, const Ipp32fc* ltor, const Ipp32fc* rtol,
                                  const Ipp32fc* rtor, Ipp32fc* out_left, Ipp32fc* out_right,
                                  int n) {
  for (int i = 0; i < n; ++i) {
    // Both inputs feed both outputs. Each output gets its left-input product before its
    // right-input one, which fixes the rounding of the sum.
    multiply_add(in_left[i], ltol[i], out_left[i]);
    multiply_add(in_left[i], ltor[i], out_right[i]);
    multiply_add(in_right[i], rtol[i], out_left[i]);
    multiply_add(in_right[i], rtor[i], out_right[i]);
  }
}

// The table uses positional aggregate initialisation, so the pointers must follow the field order:
// name, binaural, matrix, scaled.
const bin_kernel_table kPortable{"portable", binaural_multiply_add_portable,
                                 matrix_multiply_add_portable,
                                 scaled_binaural_multiply_add_portable};

}  // namespace

// Returns a reference to a namespace-scope constant, which stays valid for the whole program.
const bin_kernel_table& kernel_forms<bin_kernel_table>::portable() { return kPortable; }

}  // namespace halvorn
