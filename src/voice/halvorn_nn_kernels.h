#pragma once

// The row accumulation of the network layers, in a portable form and an
// AVX2/FMA form chosen once per process. It is the network's hot loop:
// every weight is read once per frame.
//
// Each output is accumulated over the inputs in ascending order, exactly as
// applying the vector kit's axpy row by row would, so a set gives the same
// bits as hvn_fused_multiply_C_add called per row with the same kit set.
// The AVX2 form fuses multiply and add, so it may differ from the portable
// one in the last bit.

namespace halvorn::nn {

// out[j] += x[k] * rows[k * m + j] for j < m, over k < n in ascending
// order, skipping every k whose x[k] is exactly 0 (NaN is not skipped).
using accumulate_rows_fn = void (*)(const float* x, int n, const float* rows, int m, float* out);

struct kernel_set {
  const char* name;
  accumulate_rows_fn accumulate_rows;
};

const kernel_set& portable();
// Null when the processor lacks AVX2 or FMA.
const kernel_set* avx2_fma();
// AVX2/FMA where the processor has both, else portable.
const kernel_set& active();

}  // namespace halvorn::nn
