#include "spatial/halvorn_bin_kernels.h"

#include "foundation/halvorn_cpu_features.h"
#include "foundation/halvorn_math_complex.h"

namespace halvorn::spectral {

const kernel_set* avx2_fma_if_built();  // halvorn_bin_kernels_avx2.cpp

namespace {

inline void multiply_add(Ipp32fc a, Ipp32fc b, Ipp32fc& acc) {
  const Ipp32fc p = hvn_cmul(a, b);
  acc.re += p.re;
  acc.im += p.im;
}

void binaural_multiply_add_portable(const Ipp32fc* block, const Ipp32fc* half,
                                    const Ipp32fc* left, const Ipp32fc* right,
                                    Ipp32fc* left_block, Ipp32fc* right_block, Ipp32fc* left_half,
                                    Ipp32fc* right_half, int n) {
  for (int i = 0; i < n; ++i) {
    multiply_add(block[i], left[i], left_block[i]);
    multiply_add(block[i], right[i], right_block[i]);
    multiply_add(half[i], left[i], left_half[i]);
    multiply_add(half[i], right[i], right_half[i]);
  }
}

void scaled_binaural_multiply_add_portable(const Ipp32fc* block, const Ipp32fc* half, float gain,
                                           const Ipp32fc* left, const Ipp32fc* right,
                                           Ipp32fc* left_block, Ipp32fc* right_block,
                                           Ipp32fc* left_half, Ipp32fc* right_half, int n) {
  for (int i = 0; i < n; ++i) {
    const Ipp32fc x{gain * block[i].re, gain * block[i].im};
    const Ipp32fc y{gain * half[i].re, gain * half[i].im};
    multiply_add(x, left[i], left_block[i]);
    multiply_add(x, right[i], right_block[i]);
    multiply_add(y, left[i], left_half[i]);
    multiply_add(y, right[i], right_half[i]);
  }
}

void matrix_multiply_add_portable(const Ipp32fc* in_left, const Ipp32fc* in_right,
                                  const Ipp32fc* ltol, const Ipp32fc* ltor, const Ipp32fc* rtol,
                                  const Ipp32fc* rtor, Ipp32fc* out_left, Ipp32fc* out_right,
                                  int n) {
  for (int i = 0; i < n; ++i) {
    multiply_add(in_left[i], ltol[i], out_left[i]);
    multiply_add(in_left[i], ltor[i], out_right[i]);
    multiply_add(in_right[i], rtol[i], out_left[i]);
    multiply_add(in_right[i], rtor[i], out_right[i]);
  }
}

const kernel_set kPortable{"portable", binaural_multiply_add_portable,
                           matrix_multiply_add_portable, scaled_binaural_multiply_add_portable};

const kernel_set& select() {
  if (const kernel_set* k = avx2_fma()) return *k;
  return kPortable;
}

}  // namespace

const kernel_set& portable() { return kPortable; }

const kernel_set* avx2_fma() {
  const cpu_features& f = hvn_cpu_features();
  return (f.avx2 && f.fma) ? avx2_fma_if_built() : nullptr;
}

const kernel_set& active() {
  static const kernel_set& chosen = select();
  return chosen;
}

}  // namespace halvorn::spectral
