/*
 * Portable row accumulation: for each non-zero input, adds that input times its weight row to
 * every output; registered as the table's portable form.
 */
#include "voice/halvorn_nn_kernels.h"

namespace halvorn {
namespace {

void accumulate_rows_portable(const float* x, int n, const float* rows, int m, float* out) {
  for (int k = 0; k < n; ++k) {
    const float c = x[k];
    if (c == 0.0f) continue;
    const float* row = rows + static_cast<long>(k) * m;
    for (int j = 0; j < m; ++j) out[j] += row[j] * c;
  }
}

const nn_kernel_table kPortable{"portable", accumulate_rows_portable};

}  // namespace

const nn_kernel_table& kernel_forms<nn_kernel_table>::portable() { return kPortable; }

}  // namespace halvorn
