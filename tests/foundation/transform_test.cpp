/*
 * Checks halvorn_FFT against a double-precision naive DFT and pins down its conventions. Each
 * seeded random signal goes both to the object under test and to naive_dft, and each tolerance
 * scales with the size of the reference values. RFFT and FFT produce the full unnormalised N-bin
 * spectrum. The inverse calls deliver the real part scaled by 1/N: IFFT adds into the output and
 * IFFT_no_save overwrites it. Further tests cover the stale input tail until flush, short bin and
 * sample counts, which sizes are accepted, the inverse that real objects refuse, and the backend
 * name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_transform.h"

namespace {

using cd = std::complex<double>;

// Values are uniform in [-1, 1). The parameterised tests seed with N, 2N and 3N, so each size and
// each part gets its own reproducible signal.
std::vector<float> random_signal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// This is an O(n²) double-precision reference. A sign of -1 gives the forward transform and +1
// gives the unscaled inverse sum, which callers divide by N themselves.
std::vector<cd> naive_dft(const std::vector<cd>& x, int sign) {
  const int n = static_cast<int>(x.size());
  std::vector<cd> out(n);
  for (int k = 0; k < n; ++k) {
    cd s = 0;
    for (int t = 0; t < n; ++t) {
      // Index reduction keeps the angle exact for large k*t.
      const long m = (static_cast<long>(k) * t) % n;
      // For n=512, k=t=511: k*t=261121 reduces to m=1, so the angle is built from 1 instead of
      // 261121.
      s += x[t] * std::polar(1.0, sign * 2.0 * M_PI * m / n);
    }
    out[k] = s;
  }
  return out;
}

double max_abs(const std::vector<cd>& v) {
  double m = 0;
  for (auto& x : v) m = std::max(m, std::abs(x));
  return m;
}

class TransformAgainstNaiveDft : public ::testing::TestWithParam<int> {};

TEST_P(TransformAgainstNaiveDft, ForwardRealAndComplexObjectsGiveTheFullSpectrum) {
  const int N = GetParam();
  const auto x = random_signal(N, N);
  std::vector<cd> xc(x.begin(), x.end());
  const auto want = naive_dft(xc, -1);
  // The tolerance is relative to the largest reference bin, because float error grows with
  // magnitude.
  const double tol = 2e-6 * max_abs(want);

  halvorn_FFT real_fft(N, true);
  halvorn_FFT complex_fft(N, false);
  std::vector<Ipp32fc> got_real(N), got_complex(N);
  real_fft.RFFT(x.data(), N, got_real.data(), N);
  // The complex object takes the same real float block, so both results are compared with the same
  // reference.
  complex_fft.FFT(x.data(), N, got_complex.data(), N);
  for (int k = 0; k < N; ++k) {
    ASSERT_LT(std::abs(cd(got_real[k].re, got_real[k].im) - want[k]), tol) << "RFFT bin " << k;
    ASSERT_LT(std::abs(cd(got_complex[k].re, got_complex[k].im) - want[k]), tol) << "FFT bin " << k;
  }
  // A real signal's DC and Nyquist bins must come out with an imaginary part that is exactly zero.
  EXPECT_EQ(got_real[0].im, 0.0f);
  EXPECT_EQ(got_real[N / 2].im, 0.0f);
  // The upper half must be an exact conjugate mirror: for N=512, bin 511 equals the conjugate of
  // bin 1 bit for bit.
  for (int k = 1; k < N / 2; ++k) {
    EXPECT_EQ(got_real[N - k].re, got_real[k].re);
    EXPECT_EQ(got_real[N - k].im, -got_real[k].im);
  }
}

// The inverse of a spectrum that is not conjugate symmetric: only the real
// part of the complex result is delivered.
TEST_P(TransformAgainstNaiveDft, InverseDeliversTheScaledRealPartOfAnySpectrum) {
  const int N = GetParam();
  const auto re = random_signal(N, 2 * N);
  const auto im = random_signal(N, 3 * N);
  std::vector<Ipp32fc> spectrum(N);
  std::vector<cd> sc(N);
  for (int k = 0; k < N; ++k) {
    spectrum[k] = Ipp32fc{re[k], im[k]};
    sc[k] = cd(re[k], im[k]);
  }
  const auto want = naive_dft(sc, +1);
  double scale = 0;
  // The largest magnitude of the 1/N-scaled real part sets the tolerance.
  for (auto& w : want) scale = std::max(scale, std::abs(w.real()) / N);
  // This copy lets the last check prove that neither inverse call wrote into the spectrum.
  const auto before = spectrum;

  halvorn_FFT fft(N, false);
  // The prefills of 5 and 1 tell the two modes apart: overwritten must lose its 5s, while added
  // must keep its 1s and add the result.
  std::vector<float> overwritten(N, 5.0f);
  std::vector<float> added(N, 1.0f);
  fft.IFFT_no_save(spectrum.data(), overwritten.data(), N);
  fft.IFFT(spectrum.data(), added.data(), N);
  for (int t = 0; t < N; ++t) {
    ASSERT_NEAR(overwritten[t], want[t].real() / N, 2e-6 * scale) << t;
    ASSERT_NEAR(added[t], 1.0 + want[t].real() / N, 2e-6 * (1 + scale)) << t;
  }
  EXPECT_EQ(std::memcmp(before.data(), spectrum.data(), N * sizeof(Ipp32fc)), 0);
}

INSTANTIATE_TEST_SUITE_P(EngineSizes, TransformAgainstNaiveDft, ::testing::Values(512, 1024, 2048));

TEST(TransformConventions, ImpulseOnAFreshObjectGivesFlatSpectrum) {
  halvorn_FFT fft(512, true);
  const float one = 1.0f;
  std::vector<Ipp32fc> out(512);
  // With a length of 1 on a fresh object, the rest of the input block is zero, so an impulse at
  // t=0 gives every bin exactly 1+0i.
  fft.RFFT(&one, 1, out.data(), 512);
  for (const auto& b : out) {
    EXPECT_EQ(b.re, 1.0f);
    EXPECT_EQ(b.im, 0.0f);
  }
}

TEST(TransformConventions, ForwardThenInverseReturnsTheBlockAndIfftAccumulates) {
  const int N = 1024;
  const auto x = random_signal(N, 11);
  halvorn_FFT fft(N, false);
  std::vector<Ipp32fc> spectrum(N);
  fft.FFT(x.data(), N, spectrum.data(), N);
  std::vector<float> back(N, 0.0f);
  fft.IFFT_no_save(spectrum.data(), back.data(), N);
  std::vector<float> twice(N, 0.0f);
  // Two IFFT calls into a zeroed buffer must give twice the block, which shows that each call
  // accumulates.
  fft.IFFT(spectrum.data(), twice.data(), N);
  fft.IFFT(spectrum.data(), twice.data(), N);
  for (int i = 0; i < N; ++i) {
    ASSERT_NEAR(back[i], x[i], 1e-6f);
    ASSERT_NEAR(twice[i], 2.0f * x[i], 2e-6f);
  }
}

// A call copies only len samples: the tail keeps the earlier call's samples
// until flush.
TEST(TransformConventions, InputTailIsStaleUntilFlush) {
  const int N = 512;
  halvorn_FFT fft(N, true);
  halvorn_FFT reference(N, true);
  const float first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float second[4] = {-1, -2, -3, -4};
  std::vector<Ipp32fc> got(N), want(N);

  fft.RFFT(first, 8, got.data(), N);
  fft.RFFT(second, 4, got.data(), N);
  // After 8 samples and then 4, the buffer holds -1..-4 followed by the earlier 5..8, so the
  // reference is given that block explicitly.
  const float stale[8] = {-1, -2, -3, -4, 5, 6, 7, 8};
  reference.RFFT(stale, 8, want.data(), N);
  for (int k = 0; k < N; ++k) {
    EXPECT_EQ(got[k].re, want[k].re);
    EXPECT_EQ(got[k].im, want[k].im);
  }

  fft.flush();
  reference.flush();
  fft.RFFT(second, 4, got.data(), N);
  reference.RFFT(second, 4, want.data(), N);
  for (int k = 0; k < N; ++k) EXPECT_EQ(got[k].re, want[k].re);
  // Sum of the four samples alone, without the stale 5..8.
  EXPECT_EQ(got[0].re, -10.0f);
}

TEST(TransformConventions, ShortCountsWriteOnlyTheirBins) {
  const int N = 512;
  halvorn_FFT fwd(N, true);
  halvorn_FFT inv(N, false);
  const auto x = random_signal(N, 5);
  std::vector<Ipp32fc> spectrum(N + 1, Ipp32fc{77.0f, 77.0f});
  // An output count of 300 writes bins 0..299 only; the sentinel at 300 stays.
  fwd.RFFT(x.data(), N, spectrum.data(), 300);
  EXPECT_NE(spectrum[299].re, 77.0f);
  EXPECT_EQ(spectrum[300].re, 77.0f);
  fwd.RFFT(x.data(), N, spectrum.data(), N);
  EXPECT_EQ(spectrum[N].re, 77.0f);
  std::vector<float> out(N, 9.0f);
  // A sample count of 100 writes samples 0..99 only; the spectrum is x's full forward transform,
  // so sample 99 comes back as x[99].
  inv.IFFT_no_save(spectrum.data(), out.data(), 100);
  EXPECT_NEAR(out[99], x[99], 1e-6f);
  EXPECT_EQ(out[100], 9.0f);
}

TEST(TransformConstruction, RefusesSizesThatAreNotPowersOfTwo) {
  // The sizes 0, 3, 480 and 960 are not powers of two, 1 is too small, and -512 is negative. 1<<25
  // is a power of two yet is refused as well.
  for (int n : {0, 1, 3, 480, 960, -512, 1 << 25}) {
    EXPECT_THROW(halvorn_FFT(n, true), std::invalid_argument) << n;
    EXPECT_THROW(halvorn_FFT(n, false), std::invalid_argument) << n;
  }
  halvorn_FFT two(2, false);
  const float x[2] = {3.0f, 1.0f};
  Ipp32fc s[2];
  // For the smallest accepted size, {3, 1} gives bins 3+1=4 and 3-1=2.
  two.FFT(x, 2, s, 2);
  EXPECT_EQ(s[0].re, 4.0f);
  EXPECT_EQ(s[1].re, 2.0f);
}

TEST(TransformConstruction, RealObjectServesNoInverse) {
  halvorn_FFT fft(512, true);
  std::vector<Ipp32fc> spectrum(512);
  std::vector<float> out(512);
  // An object built with true serves forward transforms only, and both inverse calls throw
  // logic_error.
  EXPECT_THROW(fft.IFFT(spectrum.data(), out.data(), 512), std::logic_error);
  EXPECT_THROW(fft.IFFT_no_save(spectrum.data(), out.data(), 512), std::logic_error);
}

TEST(TransformConstruction, BuiltOnTheConfiguredBackend) {
#if defined(HALVORN_FFT_KISSFFT)
  EXPECT_STREQ(halvorn_FFT::backend_name(), "KissFFT");
#else
  EXPECT_STREQ(halvorn_FFT::backend_name(), "FFTW");
#endif
}

}  // namespace
