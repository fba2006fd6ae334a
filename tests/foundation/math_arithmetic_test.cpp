/*
 * Checks the vector arithmetic, statistics, memory and kernel-table functions against scalar
 * results or double-precision references built with std::complex<double>. Operands come from
 * seeded generators, so every run sees the same numbers. The kernel tests gather the portable
 * table plus the AVX2/FMA table when the processor offers one, and run the same checks over each.
 * Element counts are chosen to land both on and off multiples of the vector width, and sentinel
 * values in outputs or scratch buffers reveal any write that should not have happened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_math_kernels.h"

namespace {

using cd = std::complex<double>;

// Widening both parts to double lets the reference products and quotients carry more precision
// than the float results they are compared with.
cd to_std(Ipp32fc v) { return cd(v.re, v.im); }

// A fixed seed yields the same vector on every run, and each test passes its own seed so operands
// differ between tests; parts are uniform in [-4, 4).
std::vector<Ipp32fc> random_complex(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-4.0f, 4.0f);
  std::vector<Ipp32fc> v(n);
  // A braced initialiser evaluates its elements left to right, so the real part always takes the
  // first draw.
  for (auto& x : v) x = Ipp32fc{d(rng), d(rng)};
  return v;
}

// The kit's operand orders are easy to get backwards; later stages depend on
// them (centre extraction subtracts with R first).
TEST(VectorArithmetic, OperandOrdersOfTheTwoSourceForms) {
  float out = 0.0f;
  const float one = 1.0f, five = 5.0f, six = 6.0f, three = 3.0f, four = 4.0f;
  // The two-source subtract takes the second operand minus the first: 5 - 1 = 4.
  hvn_subtract(&one, &five, &out, 1);
  EXPECT_EQ(out, 4.0f);
  // The two-source divide, unlike subtract, takes the first operand over the second: 6 / 3 = 2.
  hvn_divide(&six, &three, &out, 1);
  EXPECT_EQ(out, 2.0f);
  // The reverse form divides the constant by each element: 2 / 4 = 0.5.
  hvn_divideReverseC(&four, &out, 2.0f, 1);
  EXPECT_EQ(out, 0.5f);
  // The constant form subtracts the constant from each element: 5 - 1 = 4.
  hvn_subtractC(&five, &out, 1.0f, 1);
  EXPECT_EQ(out, 4.0f);
  out = 5.0f;
  // In place, the destination loses the source: 5 - 1 = 4.
  hvn_subtract_I(&one, &out, 1);
  EXPECT_EQ(out, 4.0f);
  out = 6.0f;
  hvn_divideC_I(&out, 3.0f, 1);
  EXPECT_EQ(out, 2.0f);

  const Ipp32fc a{1.0f, 0.0f}, b{5.0f, 2.0f}, two{2.0f, 0.0f};
  Ipp32fc c{};
  hvn_subtract(&a, &b, &c, 1);
  EXPECT_EQ(c.re, 4.0f);
  EXPECT_EQ(c.im, 2.0f);
  const Ipp32fc eight{8.0f, 4.0f};
  // The complex divide keeps the same order as the real one: (8 + 4i) / 2 = 4 + 2i.
  hvn_divide(&eight, &two, &c, 1);
  EXPECT_EQ(c.re, 4.0f);
  EXPECT_EQ(c.im, 2.0f);
  c = eight;
  // In place, the destination is divided by the source.
  hvn_divide_I(&two, &c, 1);
  EXPECT_EQ(c.re, 4.0f);
  EXPECT_EQ(c.im, 2.0f);
}

TEST(VectorArithmetic, ComplexProductsAndQuotientsMatchDoublePrecision) {
  const int n = 37;
  const auto a = random_complex(n, 1);
  const auto b = random_complex(n, 2);
  const Ipp32fc k{0.75f, -1.25f};
  // inplace starts as a copy of a, so the in-place multiply by b should match mul bit for bit; the
  // loop checks it with exact equality, not a tolerance.
  std::vector<Ipp32fc> mul(n), div(n), mulc(n), divc(n), inplace = a;
  hvn_multiply(a.data(), b.data(), mul.data(), n);
  hvn_divide(a.data(), b.data(), div.data(), n);
  hvn_multiplyC(a.data(), mulc.data(), k, n);
  hvn_divideC(a.data(), divc.data(), k, n);
  hvn_multiply_I(b.data(), inplace.data(), n);
  for (int i = 0; i < n; ++i) {
    const cd x = to_std(a[i]), y = to_std(b[i]), kk = to_std(k);
    // The tolerance is relative with an absolute floor of 1e-5, so a product near zero is not held
    // to an exact match.
    EXPECT_LT(std::abs(to_std(mul[i]) - x * y), 1e-5 * (1 + std::abs(x * y))) << i;
    EXPECT_LT(std::abs(to_std(div[i]) - x / y), 1e-5 * (1 + std::abs(x / y))) << i;
    EXPECT_LT(std::abs(to_std(mulc[i]) - x * kk), 1e-5 * (1 + std::abs(x * kk))) << i;
    EXPECT_LT(std::abs(to_std(divc[i]) - x / kk), 1e-5 * (1 + std::abs(x / kk))) << i;
    EXPECT_EQ(inplace[i].re, mul[i].re);
    EXPECT_EQ(inplace[i].im, mul[i].im);
  }
}

TEST(VectorArithmetic, ComplexQuotientOfTinyAndHugeOperandsStaysFinite) {
  // |b|^2 of these overflows or underflows in single precision.
  const Ipp32fc pairs[][2] = {{{3e30f, 3e30f}, {1e30f, 1e30f}}, {{3e-30f, 0.0f}, {1e-30f, 0.0f}}};
  for (const auto& p : pairs) {
    Ipp32fc q{};
    hvn_divide(&p[0], &p[1], &q, 1);
    EXPECT_NEAR(q.re, 3.0f, 1e-6f);
    EXPECT_NEAR(q.im, 0.0f, 1e-6f);
  }
}

TEST(VectorArithmetic, NonPositiveCountsWriteNothing) {
  // INT_MIN is included because negating it, or converting it to an unsigned size, gives a huge
  // count instead of a non-positive one.
  for (int n : {0, -1, std::numeric_limits<int>::min()}) {
    float f[2] = {7.0f, 7.0f};
    Ipp32fc c[2] = {{7.0f, 7.0f}, {7.0f, 7.0f}};
    int16_t s[2] = {7, 7};
    double d[2] = {7.0, 7.0};
    hvn_zero(f, n);
    hvn_zero(c, n);
    hvn_zero(s, n);
    hvn_zero(d, n);
    hvn_set(f, 1.0f, n);
    hvn_copy(f + 1, f, n);
    hvn_move(f + 1, f, n);
    hvn_add(f, f, f, n);
    hvn_addC_I(f, 1.0f, n);
    hvn_divideReverseC(f, f, 1.0f, n);
    // With no elements to process, the fused forms are given a null scratch pointer.
    hvn_fused_multiply_C_add(f, 2.0f, f, nullptr, n);
    hvn_fused_multiply_add(c, c, c, nullptr, n);
    hvn_multiplyC_I(c, Ipp32fc{2.0f, 0.0f}, n);
    // Only the first element of each array is checked; it starts at 7, so any write would show.
    EXPECT_EQ(f[0], 7.0f);
    EXPECT_EQ(c[0].re, 7.0f);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(d[0], 7.0);
  }
}

TEST(VectorArithmetic, MoveHandlesOverlapInBothDirections) {
  float buf[6] = {1, 2, 3, 4, 5, 6};
  // The destination lies one above the source, and the result {1, 1, 2, 3, 4, 5} shows the
  // overlapping copy behaving like memmove.
  hvn_move(buf, buf + 1, 5);
  EXPECT_EQ(std::vector<float>(buf, buf + 6), (std::vector<float>{1, 1, 2, 3, 4, 5}));
  // Now the destination lies below the source: four elements {1, 2, 3, 4} starting at index 2
  // become {2, 3, 4, 5}, and the last two stay as they were.
  hvn_move(buf + 2, buf, 4);
  EXPECT_EQ(std::vector<float>(buf, buf + 6), (std::vector<float>{2, 3, 4, 5, 4, 5}));
}

// Every kernel set the processor can run gives the same sums as a double
// reference, including the tails that do not fill a vector register. The
// scratch arguments of the public forms are never touched.
TEST(VectorKernels, EveryAvailableKernelSetMatchesTheReference) {
  std::vector<const halvorn::math_kernel_table*> sets = {&halvorn::math_kernels::portable()};
  // avx2_fma() returns null when the processor lacks the instructions, so the loop below covers
  // one or two sets.
  if (auto* k = halvorn::math_kernels::avx2_fma()) sets.push_back(k);
  for (const auto* k : sets) {
    // 1027 = 128 x 8 + 3 combines a long vectorised run with a three-element tail.
    for (int n : {1, 3, 4, 7, 8, 15, 16, 17, 1027}) {
      SCOPED_TRACE(std::string(k->name) + " n=" + std::to_string(n));
      const auto a = random_complex(n, 3);
      const auto b = random_complex(n, 4);
      auto acc = random_complex(n, 5);
      const auto acc0 = acc;
      k->complex_multiply_add(a.data(), b.data(), acc.data(), n);
      for (int i = 0; i < n; ++i) {
        // Reference: the untouched copy of the accumulator plus a x b, in double.
        const cd want = to_std(acc0[i]) + to_std(a[i]) * to_std(b[i]);
        EXPECT_LT(std::abs(to_std(acc[i]) - want), 1e-5 * (1 + std::abs(want)));
      }

      std::vector<float> x(n), y(n);
      for (int i = 0; i < n; ++i) {
        // Real parts of a and imaginary parts of b serve as two independent real vectors without
        // another random draw.
        x[i] = a[i].re;
        y[i] = b[i].im;
      }
      double dot = 0.0;
      for (int i = 0; i < n; ++i) dot += static_cast<double>(x[i]) * y[i];
      // Rounding error in a float sum grows with its length, so the tolerance scales with n.
      EXPECT_NEAR(k->dot(x.data(), y.data(), n), dot, 1e-5 * n);

      std::vector<float> axpy = y;
      k->axpy(x.data(), 0.5f, axpy.data(), n);
      // axpy adds 0.5 x x to y element by element.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(axpy[i], y[i] + 0.5 * x[i], 1e-6);
    }
  }
}

// The real-FFT packing passes of every available set agree, for sizes below,
// at and above the vector width.
TEST(VectorKernels, RealFftPackingAgreesAcrossKernelSets) {
  const auto* fast = halvorn::math_kernels::avx2_fma();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2/FMA on this processor";
  const auto& slow = halvorn::math_kernels::portable();
  for (int N : {2, 4, 8, 16, 32, 64, 512, 2048}) {
    SCOPED_TRACE("N=" + std::to_string(N));
    // M complex points carry the N real samples in pairs; tw[k] = e^(-2 pi i k / N) for k < M.
    const int M = N / 2;
    std::vector<Ipp32fc> tw(M);
    for (int k = 0; k < M; ++k) {
      tw[k] = Ipp32fc{float(std::cos(-2 * M_PI * k / N)), float(std::sin(-2 * M_PI * k / N))};
    }
    const auto z = random_complex(M, 8);
    std::vector<Ipp32fc> a(N), b(N);
    // Unpack expands M points into N bins and pack maps N back to M; the sets are compared with
    // each other, not with an independent FFT.
    slow.real_fft_unpack(z.data(), tw.data(), a.data(), N);
    fast->real_fft_unpack(z.data(), tw.data(), b.data(), N);
    for (int k = 0; k < N; ++k) {
      ASSERT_LT(std::abs(to_std(a[k]) - to_std(b[k])), 1e-5) << "unpack " << k;
    }
    const auto x = random_complex(N, 9);
    std::vector<Ipp32fc> p(M), q(M);
    slow.real_fft_pack(x.data(), tw.data(), p.data(), N);
    fast->real_fft_pack(x.data(), tw.data(), q.data(), N);
    for (int k = 0; k < M; ++k) {
      ASSERT_LT(std::abs(to_std(p[k]) - to_std(q[k])), 1e-5) << "pack " << k;
    }
  }
}

TEST(VectorKernels, PublicFusedFormsLeaveScratchAlone) {
  const int n = 9;
  const auto a = random_complex(n, 6);
  const auto b = random_complex(n, 7);
  std::vector<Ipp32fc> acc(n, Ipp32fc{1.0f, -1.0f});
  // Scratch is filled with 42 so that any write into it would show.
  std::vector<Ipp32fc> scratch(n, Ipp32fc{42.0f, 42.0f});
  hvn_fused_multiply_add(a.data(), b.data(), acc.data(), scratch.data(), n);
  for (int i = 0; i < n; ++i) {
    const cd want = cd(1.0, -1.0) + to_std(a[i]) * to_std(b[i]);
    EXPECT_LT(std::abs(to_std(acc[i]) - want), 1e-5 * (1 + std::abs(want)));
    EXPECT_EQ(scratch[i].re, 42.0f);
  }
  std::vector<float> src = {1, 2, 3}, dst = {1, 1, 1}, fscratch = {9, 9, 9};
  // dst += 2 x src: 1 + 2 = 3, 1 + 4 = 5, 1 + 6 = 7.
  hvn_fused_multiply_C_add(src.data(), 2.0f, dst.data(), fscratch.data(), 3);
  EXPECT_EQ(dst, (std::vector<float>{3, 5, 7}));
  EXPECT_EQ(fscratch, (std::vector<float>{9, 9, 9}));
}

TEST(VectorFunctions, ElementwiseMaximumPropagatesNaNFromEitherSide) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float a[4] = {1.0f, nan, 0.0f, -2.0f};
  const float b[4] = {2.0f, 0.0f, nan, -3.0f};
  float out[4];
  // std::max(0.0f, NaN) would return 0 because the comparison is false; this function returns NaN
  // whichever side carries it.
  hvn_max_every(a, b, out, 4);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], -2.0f);
}

TEST(VectorFunctions, StatisticsAndComplexHelpers) {
  const float v[5] = {3.0f, -1.0f, 4.0f, 1.0f, -5.0f};
  // (3 - 1 + 4 + 1 - 5) / 5 = 0.4; the mean of an empty range is 0.
  EXPECT_FLOAT_EQ(hvn_mean(v, 5), 0.4f);
  EXPECT_EQ(hvn_max(v, 5), 4.0f);
  EXPECT_EQ(hvn_min(v, 5), -5.0f);
  EXPECT_EQ(hvn_mean(v, 0), 0.0f);

  const Ipp32fc c[2] = {{3.0f, 4.0f}, {0.0f, -2.0f}};
  float mag[2], ph[2], re[2], im[2];
  hvn_magnitude(c, mag, 2);
  hvn_phase(c, ph, 2);
  hvn_complex_to_real(c, re, im, 2);
  EXPECT_EQ(mag[0], 5.0f);
  EXPECT_EQ(mag[1], 2.0f);
  // Phase of (0, -2) is atan2(-2, 0) = -pi / 2.
  EXPECT_FLOAT_EQ(ph[1], -1.5707964f);
  Ipp32fc back[2];
  hvn_polar_to_cart(mag, ph, back, 2);
  EXPECT_NEAR(back[0].re, 3.0f, 1e-6f);
  EXPECT_NEAR(back[0].im, 4.0f, 1e-6f);
  // This overload takes separate real and imaginary arrays: hypot(3, 4) = 5.
  hvn_magnitude(re, im, mag, 2);
  EXPECT_EQ(mag[0], 5.0f);
  Ipp32fc joined[2];
  // A null imaginary source gives imaginary parts of zero.
  hvn_real_to_complex(re, nullptr, joined, 2);
  EXPECT_EQ(joined[0].re, 3.0f);
  EXPECT_EQ(joined[0].im, 0.0f);
  const float base[2] = {10.0f, 2.0f}, expo[2] = {-1.0f, 3.0f};
  float p[2];
  hvn_pow(base, expo, p, 2);
  // 10^-1 = 0.1 and 2^3 = 8.
  EXPECT_FLOAT_EQ(p[0], 0.1f);
  EXPECT_EQ(p[1], 8.0f);
}

TEST(VectorMemory, AllocatorsAreAlignedAndRefuseNegativeCounts) {
  for (int n : {0, 1, 3, 1000}) {
    float* f = hvn_malloc_32f(n);
    int16_t* s = hvn_malloc_16s(n);
    Ipp32fc* c = hvn_malloc_32fc(n);
    // A null pointer also passes this check, so the zero-count case only shows that whatever is
    // returned is aligned and can be freed.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
    hvn_free(f);
    hvn_free(s);
    hvn_free(c);
  }
  // Freeing a null pointer must be accepted without effect.
  hvn_free(nullptr);
  EXPECT_THROW(hvn_malloc_32f(-1), std::bad_alloc);
  EXPECT_THROW(hvn_buffer<Ipp32fc>(-8), std::bad_alloc);
  // 17 is not a multiple of any vector width, and every element must start at zero.
  hvn_buffer<float> zeroed(17);
  for (float x : zeroed) EXPECT_EQ(x, 0.0f);
}

}  // namespace
