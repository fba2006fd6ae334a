#include "voice/halvorn_nn_kernels.h"

#include "foundation/halvorn_cpu_features.h"

namespace halvorn::nn {

const kernel_set* avx2_fma_if_built();  // halvorn_nn_kernels_avx2.cpp

namespace {

void accumulate_rows_portable(const float* x, int n, const float* rows, int m, float* out) {
  for (int k = 0; k < n; ++k) {
    const float c = x[k];
    if (c == 0.0f) continue;
    const float* row = rows + static_cast<long>(k) * m;
    for (int j = 0; j < m; ++j) out[j] += row[j] * c;
  }
}

const kernel_set kPortable{"portable", accumulate_rows_portable};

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

}  // namespace halvorn::nn
