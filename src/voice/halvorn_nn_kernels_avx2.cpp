// AVX2/FMA form of the row accumulation; only called on processors that
// have both, so the library still runs on any x86-64.
#include <immintrin.h>

#include "voice/halvorn_nn_kernels.h"

#define HALVORN_AVX2 __attribute__((target("avx2,fma")))

namespace halvorn {
namespace {

// Up to four rows per pass over the outputs, so each output is loaded and
// stored once per four rows instead of once per row. The order of the sums
// per output stays that of the rows; the scalar tail is unfused, as in the
// kit's axpy.
HALVORN_AVX2 void accumulate_group(const float* const* row, const float* c, int count, int m,
                                   float* out) {
  const __m256 c0 = _mm256_set1_ps(c[0]);
  const __m256 c1 = _mm256_set1_ps(count > 1 ? c[1] : 0.0f);
  const __m256 c2 = _mm256_set1_ps(count > 2 ? c[2] : 0.0f);
  const __m256 c3 = _mm256_set1_ps(count > 3 ? c[3] : 0.0f);
  int j = 0;
  if (count == 4) {
    for (; j + 8 <= m; j += 8) {
      __m256 acc = _mm256_loadu_ps(out + j);
      acc = _mm256_fmadd_ps(_mm256_loadu_ps(row[0] + j), c0, acc);
      acc = _mm256_fmadd_ps(_mm256_loadu_ps(row[1] + j), c1, acc);
      acc = _mm256_fmadd_ps(_mm256_loadu_ps(row[2] + j), c2, acc);
      acc = _mm256_fmadd_ps(_mm256_loadu_ps(row[3] + j), c3, acc);
      _mm256_storeu_ps(out + j, acc);
    }
  } else {
    const __m256 cs[4] = {c0, c1, c2, c3};
    for (; j + 8 <= m; j += 8) {
      __m256 acc = _mm256_loadu_ps(out + j);
      for (int r = 0; r < count; ++r) acc = _mm256_fmadd_ps(_mm256_loadu_ps(row[r] + j), cs[r], acc);
      _mm256_storeu_ps(out + j, acc);
    }
  }
  for (; j < m; ++j) {
    float acc = out[j];
    for (int r = 0; r < count; ++r) acc += row[r][j] * c[r];
    out[j] = acc;
  }
}

HALVORN_AVX2 void accumulate_rows_avx2(const float* x, int n, const float* rows, int m,
                                       float* out) {
  const float* row[4];
  float c[4];
  int count = 0;
  for (int k = 0; k < n; ++k) {
    if (x[k] == 0.0f) continue;
    row[count] = rows + static_cast<long>(k) * m;
    c[count] = x[k];
    if (++count == 4) {
      accumulate_group(row, c, 4, m, out);
      count = 0;
    }
  }
  if (count > 0) accumulate_group(row, c, count, m, out);
}

const nn_kernel_table kAvx2Fma{"avx2+fma", accumulate_rows_avx2};

}  // namespace

const nn_kernel_table* kernel_forms<nn_kernel_table>::avx2_fma_if_built() { return &kAvx2Fma; }

}  // namespace halvorn
