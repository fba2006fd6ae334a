// AVX2/FMA forms of the convolution loops; only called on processors that
// have both, so the library still runs on any x86-64.
#include <immintrin.h>

#include "foundation/halvorn_math_complex.h"
#include "spatial/halvorn_bin_kernels.h"

// Enables AVX2 and FMA code generation one function at a time, so these intrinsics compile while
// the rest of the build keeps its baseline target. Any function marked with it may only run where
// both extensions exist.
#define HALVORN_AVX2 __attribute__((target("avx2,fma")))

namespace halvorn {
namespace {

// Four interleaved complex values with the two shuffles of a complex
// product precomputed: for a filter, its real and imaginary parts
// duplicated; for a signal, real and imaginary swapped.
struct filter4 {
  // re holds each filter value's real part in both of its float lanes, and im holds its imaginary
  // part the same way: four complex values per register.
  __m256 re, im;
};

HALVORN_AVX2 inline filter4 load_filter(const Ipp32fc* p) {
  // An unaligned load of eight floats, so p needs four readable complex values but no particular
  // alignment. moveldup copies the even (real) lanes over the odd ones, and movehdup copies the
  // odd (imaginary) lanes over the even ones.
  const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
  return filter4{_mm256_moveldup_ps(v), _mm256_movehdup_ps(v)};
}

// acc += x * h, where xs is x with real and imaginary parts swapped.
HALVORN_AVX2 inline void multiply_add4(__m256 x, __m256 xs, filter4 h, Ipp32fc* acc) {
  float* pa = reinterpret_cast<float*>(acc);
  // fmaddsub subtracts in even lanes and adds in odd ones. With x = 1 + 2i, xs = (2, 1) and h = 3
  // + 4i, the even lane is 1*3 - 2*4 = -5 and the odd lane is 2*3 + 1*4 = 10, which is (1 + 2i)(3
  // + 4i).
  const __m256 prod = _mm256_fmaddsub_ps(x, h.re, _mm256_mul_ps(xs, h.im));
  _mm256_storeu_ps(pa, _mm256_add_ps(_mm256_loadu_ps(pa), prod));
}

// Scalar form for the bins the four-wide loops leave over, with the same accumulate rule.
inline void multiply_add(Ipp32fc a, Ipp32fc b, Ipp32fc& acc) {
  const Ipp32fc p = hvn_cmul(a, b);
  acc.re += p.re;
  acc.im += p.im;
}

HALVORN_AVX2 void scaled_binaural_multiply_add_avx2(const Ipp32fc* block, const Ipp32fc* half,
                                                    float gain, const Ipp32fc* left,
                                                    const Ipp32fc* right, Ipp32fc* left_block,
                                                    Ipp32fc* right_block, Ipp32fc* left_half,
                                                    Ipp32fc* right_half, int n) {
  const __m256 g = _mm256_set1_ps(gain);
  int i = 0;
  // Four complex bins per step, with the scalar loop below taking the remainder. For the 1025 bins
  // of a 2048-point half spectrum, 256 steps cover 1024 bins and one bin is done singly.
  for (; i + 4 <= n; i += 4) {
    // Scaling the input before the product gives the same result as scaling the product, and each
    // scaled input then serves both ears.
    const __m256 x = _mm256_mul_ps(g, _mm256_loadu_ps(reinterpret_cast<const float*>(block + i)));
    const __m256 y = _mm256_mul_ps(g, _mm256_loadu_ps(reinterpret_cast<const float*>(half + i)));
    // The immediate swaps the two floats of each complex value, giving the swapped operand that
    // multiply_add4 expects.
    const __m256 xs = _mm256_permute_ps(x, 0xB1);
    const __m256 ys = _mm256_permute_ps(y, 0xB1);
    const filter4 hl = load_filter(left + i);
    const filter4 hr = load_filter(right + i);
    multiply_add4(x, xs, hl, left_block + i);
    multiply_add4(x, xs, hr, right_block + i);
    multiply_add4(y, ys, hl, left_half + i);
    multiply_add4(y, ys, hr, right_half + i);
  }
  for (; i < n; ++i) {
    const Ipp32fc x{gain * block[i].re, gain * block[i].im};
    const Ipp32fc y{gain * half[i].re, gain * half[i].im};
    multiply_add(x, left[i], left_block[i]);
    multiply_add(x, right[i], right_block[i]);
    multiply_add(y, left[i], left_half[i]);
    multiply_add(y, right[i], right_half[i]);
  }
}

// A gain of exactly 1 leaves every product as it was.
HALVORN_AVX2 void binaural_multiply_add_avx2(const Ipp32fc* block, const Ipp32fc* half,
                                             const Ipp32fc* left, const Ipp32fc* right,
                                             Ipp32fc* left_block, Ipp32fc* right_block,
                                             Ipp32fc* left_half, Ipp32fc* right_half, int n) {
  scaled_binaural_multiply_add_avx2(block, half, 1.0f, left, right, left_block, right_block,
                                    left_half, right_half, n);
}

HALVORN_AVX2 void matrix_multiply_add_avx2(const Ipp32fc* in_left, const Ipp32fc* in_right,
                                           const Ipp32fc* ltol, const Ipp32fc* ltor,
                                           const Ipp32fc* rtol, const Ipp32fc* rtor,
                                           Ipp32fc* out_left, Ipp32fc* out_right, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(in_left + i));
    const __m256 y = _mm256_loadu_ps(reinterpret_cast<const float*>(in_right + i));
    const __m256 xs = _mm256_permute_ps(x, 0xB1);
    const __m256 ys = _mm256_permute_ps(y, 0xB1);
    multiply_add4(x, xs, load_filter(ltol + i), out_left + i);
    multiply_add4(x, xs, load_filter(ltor + i), out_right + i);
    // out_left and out_right each take two products per step. The second call reloads the sum the
    // first call stored, so the four calls act as one 2 x 2 matrix product per bin.
    multiply_add4(y, ys, load_filter(rtol + i), out_left + i);
    multiply_add4(y, ys, load_filter(rtor + i), out_right + i);
  }
  for (; i < n; ++i) {
    multiply_add(in_left[i], ltol[i], out_left[i]);
    multiply_add(in_left[i], ltor[i], out_right[i]);
    multiply_add(in_right[i], rtol[i], out_left[i]);
    multiply_add(in_right[i], rtor[i], out_right[i]);
  }
}

const bin_kernel_table kAvx2Fma{"avx2+fma", binaural_multiply_add_avx2, matrix_multiply_add_avx2,
                                scaled_binaural_multiply_add_avx2};

}  // namespace

const bin_kernel_table* kernel_forms<bin_kernel_table>::avx2_fma_if_built() { return &kAvx2Fma; }

}  // namespace halvorn
