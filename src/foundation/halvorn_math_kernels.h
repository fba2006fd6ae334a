#pragma once

#include "foundation/halvorn_kernel_dispatch.h"
#include "foundation/halvorn_math_types.h"

// The few hot loops of the vector kit, in a portable form and an AVX2/FMA
// form. The set is chosen once per process from the detected processor
// features; the AVX2 forms fuse multiply and add, so their results may
// differ from the portable ones in the last bit.

namespace halvorn {

struct math_kernel_table {
  const char* name;
  // acc[i] += a[i] * b[i] (complex)
  void (*complex_multiply_add)(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* acc, int n);
  // acc[i] += x[i] * c
  void (*axpy)(const float* x, float c, float* acc, int n);
  // sum of a[i] * b[i]
  float (*dot)(const float* a, const float* b, int n);
  // Real FFT of N points from the complex FFT Z of its M = N/2 sample pairs:
  // writes all N bins of out. tw[k] = e^{-2 pi i k / N}, k < M.
  void (*real_fft_unpack)(const Ipp32fc* Z, const Ipp32fc* tw, Ipp32fc* out, int N);
  // The reverse: the M points whose inverse complex FFT holds the real part
  // of the inverse FFT of X (N bins), as sample pairs, 2N times too large.
  void (*real_fft_pack)(const Ipp32fc* X, const Ipp32fc* tw, Ipp32fc* Z, int N);
};

template <>
struct kernel_forms<math_kernel_table> {
  static const math_kernel_table& portable();
  static const math_kernel_table* avx2_fma_if_built();  // halvorn_math_kernels_avx2.cpp
};

namespace math_kernels {

inline const math_kernel_table& portable() { return kernel_forms<math_kernel_table>::portable(); }
// Null when the processor lacks AVX2 or FMA.
inline const math_kernel_table* avx2_fma() { return avx2_fma_kernels<math_kernel_table>(); }
// The set in use: AVX2/FMA where the processor has both, else portable.
inline const math_kernel_table& active() { return active_kernels<math_kernel_table>(); }

}  // namespace math_kernels
}  // namespace halvorn
