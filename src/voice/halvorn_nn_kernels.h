#pragma once

#include "foundation/halvorn_kernel_dispatch.h"

// The row accumulation of the network layers, in a portable form and an
// AVX2/FMA form chosen once per process. It is the network's hot loop:
// every weight is read once per frame.
//
// Each output is accumulated over the inputs in ascending order, exactly as
// applying the vector kit's axpy row by row would, so a form gives the same
// bits as hvn_fused_multiply_C_add called per row with the same kit form.
// The AVX2 form fuses multiply and add, so it may differ from the portable
// one in the last bit.

namespace halvorn {

struct nn_kernel_table {
  const char* name;
  // out[j] += x[k] * rows[k * m + j] for j < m, over k < n in ascending
  // order, skipping every k whose x[k] is exactly 0 (NaN is not skipped).
  void (*accumulate_rows)(const float* x, int n, const float* rows, int m, float* out);
};

template <>
struct kernel_forms<nn_kernel_table> {
  static const nn_kernel_table& portable();
  static const nn_kernel_table* avx2_fma_if_built();  // halvorn_nn_kernels_avx2.cpp
};

namespace nn_kernels {

inline const nn_kernel_table& portable() { return kernel_forms<nn_kernel_table>::portable(); }
// Null when the processor lacks AVX2 or FMA.
inline const nn_kernel_table* avx2_fma() { return avx2_fma_kernels<nn_kernel_table>(); }
// The form in use: AVX2/FMA where the processor has both, else portable.
inline const nn_kernel_table& active() { return active_kernels<nn_kernel_table>(); }

}  // namespace nn_kernels
}  // namespace halvorn
