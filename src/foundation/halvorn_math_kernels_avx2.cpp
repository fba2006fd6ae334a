// AVX2/FMA forms of the hot kernels. Only these functions are compiled for
// AVX2; the dispatcher calls them only on processors that have it, so the
// library still runs on any x86-64.
#include <immintrin.h>

#include "foundation/halvorn_math_kernels.h"

#define HALVORN_AVX2 __attribute__((target("avx2,fma")))

namespace halvorn::kernels {
namespace {

HALVORN_AVX2 void complex_multiply_add_avx2(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* acc,
                                            int n) {
  const float* pa = reinterpret_cast<const float*>(a);
  const float* pb = reinterpret_cast<const float*>(b);
  float* pc = reinterpret_cast<float*>(acc);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256 va = _mm256_loadu_ps(pa + 2 * i);
    const __m256 vb = _mm256_loadu_ps(pb + 2 * i);
    const __m256 b_re = _mm256_moveldup_ps(vb);                  // br br
    const __m256 b_im = _mm256_movehdup_ps(vb);                  // bi bi
    const __m256 a_swap = _mm256_permute_ps(va, 0xB1);           // ai ar
    const __m256 cross = _mm256_mul_ps(a_swap, b_im);            // ai*bi ar*bi
    const __m256 prod = _mm256_fmaddsub_ps(va, b_re, cross);     // ar*br-ai*bi, ai*br+ar*bi
    _mm256_storeu_ps(pc + 2 * i, _mm256_add_ps(_mm256_loadu_ps(pc + 2 * i), prod));
  }
  for (; i < n; ++i) {
    const float re = a[i].re * b[i].re - a[i].im * b[i].im;
    const float im = a[i].re * b[i].im + a[i].im * b[i].re;
    acc[i].re += re;
    acc[i].im += im;
  }
}

HALVORN_AVX2 void axpy_avx2(const float* x, float c, float* acc, int n) {
  const __m256 vc = _mm256_set1_ps(c);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(acc + i,
                     _mm256_fmadd_ps(_mm256_loadu_ps(x + i), vc, _mm256_loadu_ps(acc + i)));
  }
  for (; i < n; ++i) acc[i] += x[i] * c;
}

HALVORN_AVX2 float dot_avx2(const float* a, const float* b, int n) {
  __m256 s0 = _mm256_setzero_ps();
  __m256 s1 = _mm256_setzero_ps();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  for (; i + 8 <= n; i += 8) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  }
  const __m256 s = _mm256_add_ps(s0, s1);
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_movehdup_ps(h));
  float total = _mm_cvtss_f32(h);
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

const kernel_set kAvx2Fma{"avx2+fma", complex_multiply_add_avx2, axpy_avx2, dot_avx2};

}  // namespace

const kernel_set* avx2_fma_if_built() { return &kAvx2Fma; }

}  // namespace halvorn::kernels
