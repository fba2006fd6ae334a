// AVX2/FMA forms of the hot kernels. Only these functions are compiled for
// AVX2; the dispatcher calls them only on processors that have it, so the
// library still runs on any x86-64.
#include <immintrin.h>

#include "foundation/halvorn_fft_packing.h"
#include "foundation/halvorn_math_kernels.h"

// Every function here carries this attribute, the small helpers included, because each one uses
// AVX2 or FMA intrinsics.
#define HALVORN_AVX2 __attribute__((target("avx2,fma")))

namespace halvorn {
namespace {

HALVORN_AVX2 void complex_multiply_add_avx2(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* acc,
                                            int n) {
  const float* pa = reinterpret_cast<const float*>(a);
  const float* pb = reinterpret_cast<const float*>(b);
  float* pc = reinterpret_cast<float*>(acc);
  int i = 0;
  // Four complex values (eight floats) per step; the remaining n mod 4 go through the scalar loop
  // below.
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
  // Two accumulators over 16 floats per step, then one more 8-float step, then a scalar tail: n =
  // 27 runs one 16-step, one 8-step and three scalar products.
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  for (; i + 8 <= n; i += 8) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  }
  const __m256 s = _mm256_add_ps(s0, s1);
  // Horizontal sum: first the two 128-bit halves are added, then lanes 2 and 3 onto lanes 0 and 1,
  // then lane 1 onto lane 0.
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_movehdup_ps(h));
  float total = _mm_cvtss_f32(h);
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

// Four complex values per register: re0 im0 re1 im1 re2 im2 re3 im3.
HALVORN_AVX2 inline __m256 reverse_complex(__m256 v) {
  // Each complex value is treated as one 64-bit lane; control 0x1B orders the lanes 3, 2, 1, 0.
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B));
}

HALVORN_AVX2 inline __m256 conj_complex(__m256 v) {
  // Flipping the sign bit of every odd lane negates each imaginary part.
  return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

HALVORN_AVX2 inline __m256 multiply_complex(__m256 a, __m256 w) {
  const __m256 cross = _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), _mm256_movehdup_ps(w));
  // Same lane trick as complex_multiply_add_avx2: real lanes get ar*wr - ai*wi and imaginary lanes
  // get ai*wr + ar*wi.
  return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(w), cross);
}

HALVORN_AVX2 inline __m256 load(const Ipp32fc* p) {
  return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}

HALVORN_AVX2 inline void store(Ipp32fc* p, __m256 v) {
  _mm256_storeu_ps(reinterpret_cast<float*>(p), v);
}

HALVORN_AVX2 void real_fft_unpack_avx2(const Ipp32fc* Z, const Ipp32fc* tw, Ipp32fc* out, int N) {
  const int M = N / 2;
  out[0] = Ipp32fc{Z[0].re + Z[0].im, 0.0f};
  out[M] = Ipp32fc{Z[0].re - Z[0].im, 0.0f};
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 negate_odd = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  int k = 1;
  // k + 3 < M keeps the mirrored load Z[M - k - 3 .. M - k] at index 1 or above, so Z[0] is never
  // read here. N = 16: M = 8, so one vector step covers k = 1 .. 4 and the scalar loop covers k =
  // 5 .. 7.
  for (; k + 3 < M; k += 4) {
    const __m256 a = load(Z + k);
    // Reversing and conjugating Z[M - k - 3 .. M - k] lines up conj(Z[M - k]) with Z[k] in each
    // lane.
    const __m256 b = conj_complex(reverse_complex(load(Z + (M - k - 3))));
    const __m256 e = _mm256_mul_ps(half, _mm256_add_ps(a, b));
    const __m256 d = _mm256_mul_ps(half, _mm256_sub_ps(a, b));
    // Swapping the parts and negating the new imaginary part turns (dr, di) into (di, -dr), which
    // is d / i.
    const __m256 o = _mm256_xor_ps(_mm256_permute_ps(d, 0xB1), negate_odd);  // d / i
    const __m256 x = _mm256_add_ps(e, multiply_complex(o, load(tw + k)));
    store(out + k, x);
    // Conjugate, then reverse, puts conj(x[k + 3]) at out[N - k - 3] through conj(x[k]) at out[N -
    // k].
    store(out + (N - k - 3), reverse_complex(conj_complex(x)));
  }
  for (; k < M; ++k) {
    const Ipp32fc x = fft_packing::unpack_bin(Z[k], Z[M - k], tw[k]);
    out[k] = x;
    out[N - k] = fft_packing::conj(x);
  }
}

HALVORN_AVX2 void real_fft_pack_avx2(const Ipp32fc* X, const Ipp32fc* tw, Ipp32fc* Z, int N) {
  const int M = N / 2;
  const __m256 negate_even = _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
  Z[0] = fft_packing::pack_bin(X, 0, N, tw[0]);
  int k = 1;
  // Bin 0 is done above with the scalar helper, so the loop starts at 1 and its loads X[N - k - 3
  // .. N - k] stay below N.
  for (; k + 3 < M; k += 4) {
    const __m256 y =
        _mm256_add_ps(load(X + k), conj_complex(reverse_complex(load(X + (N - k - 3)))));
    const __m256 ym =
        _mm256_add_ps(conj_complex(reverse_complex(load(X + (M - k - 3)))), load(X + (M + k)));
    const __m256 e = _mm256_add_ps(y, ym);
    const __m256 o = multiply_complex(_mm256_sub_ps(y, ym), conj_complex(load(tw + k)));
    // (or, oi) becomes (-oi, or), which is i * o.
    const __m256 i_o = _mm256_xor_ps(_mm256_permute_ps(o, 0xB1), negate_even);  // i * o
    store(Z + k, _mm256_add_ps(e, i_o));
  }
  for (; k < M; ++k) Z[k] = fft_packing::pack_bin(X, k, N, tw[k]);
}

// Field order must match math_kernel_table, as for the portable table.
const math_kernel_table kAvx2Fma{"avx2+fma", complex_multiply_add_avx2, axpy_avx2,
                          dot_avx2,   real_fft_unpack_avx2,      real_fft_pack_avx2};

}  // namespace

// Returns the table without checking the processor; avx2_fma_kernels calls this only after finding
// both AVX2 and FMA.
const math_kernel_table* kernel_forms<math_kernel_table>::avx2_fma_if_built() { return &kAvx2Fma; }

}  // namespace halvorn
