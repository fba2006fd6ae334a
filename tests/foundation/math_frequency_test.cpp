/*
 * Checks the spectrum helpers (zero-bin replacement, shifting, conjugate completion, power
 * spectrum in dB, decibel and power conversions) and the Hann window. Inputs are small arrays
 * whose expected values can be worked out by hand, plus a few lengths large enough to expose
 * overflow or precision problems.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/halvorn_math.h"

namespace {

TEST(SpectrumHelpers, RemoveZeroesReplacesOnlyExactZeroBins) {
  // Only bins whose two parts are both exactly zero, of either sign, become (1e-7, 0); a 1e-30
  // imaginary part counts as non-zero.
  Ipp32fc x[4] = {{-0.0f, 0.0f}, {0.0f, -0.0f}, {0.0f, 1e-30f}, {2.0f, 0.0f}};
  hvn_remove_zeroes(x, 4);
  EXPECT_EQ(x[0].re, 1e-7f);
  EXPECT_EQ(x[0].im, 0.0f);
  EXPECT_EQ(x[1].re, 1e-7f);
  EXPECT_EQ(x[2].re, 0.0f);
  EXPECT_EQ(x[2].im, 1e-30f);
  EXPECT_EQ(x[3].re, 2.0f);
}

TEST(SpectrumHelpers, ShiftAndClear) {
  struct shift_case {
    int shift;
    std::vector<float> want;
  };
  // Elements move toward index 0 by shift and the end is filled with zeros; a shift of the length
  // or more clears everything.
  const shift_case cases[] = {
      {1, {2, 3, 4, 0}}, {3, {4, 0, 0, 0}}, {0, {1, 2, 3, 4}}, {4, {0, 0, 0, 0}}, {9, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    std::vector<float> buf = {1, 2, 3, 4};
    hvn_shift_and_clear(buf.data(), c.shift, 4);
    EXPECT_EQ(buf, c.want) << "shift " << c.shift;
  }
  Ipp32fc cbuf[3] = {{1, 1}, {2, 2}, {3, 3}};
  // Shifting three complex bins by 2 leaves (3, 3) first and zeros after it.
  hvn_shift_and_clear(cbuf, 2, 3);
  EXPECT_EQ(cbuf[0].im, 3.0f);
  EXPECT_EQ(cbuf[1].re, 0.0f);
  EXPECT_EQ(cbuf[2].im, 0.0f);
}

TEST(SpectrumHelpers, CopyReverseSpectraCompletesTheConjugateHalf) {
  Ipp32fc x[4] = {{1, 0}, {2, 3}, {4, 0}, {99, 99}};
  // Three bins describe a spectrum of N = 4; x[3] becomes conj(x[1]) and the lower bins keep their
  // values.
  hvn_copy_reverse_spectra(x, 3);
  EXPECT_EQ(x[3].re, 2.0f);
  EXPECT_EQ(x[3].im, -3.0f);
  EXPECT_EQ(x[1].im, 3.0f);

  Ipp32fc y[8];
  for (int k = 0; k < 8; ++k) y[k] = Ipp32fc{float(k), float(10 + k)};
  // Five bins give N = 8: y[8 - j] = conj(y[j]) for j = 1 to 3, and the Nyquist bin y[4] keeps its
  // imaginary part.
  hvn_copy_reverse_spectra(y, 5);
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(y[8 - j].re, float(j));
    EXPECT_EQ(y[8 - j].im, -float(10 + j));
  }
  EXPECT_EQ(y[4].im, 14.0f);

  Ipp32fc z[2] = {{1, 1}, {5, 5}};
  // Two bins give N = 2, so there is no conjugate half to fill and z[1] is unchanged.
  hvn_copy_reverse_spectra(z, 2);
  EXPECT_EQ(z[1].re, 5.0f);
}

// n x n is formed in 64 bits: with a 32-bit product n = 65536 would wrap to
// 0 and every bin would come out as +inf.
TEST(SpectrumHelpers, PowerSpectrumIsRelativeToABinOfMagnitudeN) {
  // A bin of magnitude n is 0 dB, and one of n / 10 is 10 x log10(0.01) = -20 dB.
  for (int n : {4, 1024, 65536}) {
    std::vector<Ipp32fc> x(n, Ipp32fc{float(n), 0.0f});
    x[1] = Ipp32fc{0.0f, float(n) / 10.0f};
    std::vector<float> db(n);
    hvn_power_spectrum_dB(x.data(), db.data(), n);
    EXPECT_NEAR(db[0], 0.0f, 1e-5f) << n;
    EXPECT_NEAR(db[n - 1], 0.0f, 1e-5f) << n;
    EXPECT_NEAR(db[1], -20.0f, 1e-4f) << n;
  }
}

TEST(SpectrumHelpers, DecibelConversions) {
  const float lin[3] = {1.0f, 10.0f, 0.5f};
  float db[3];
  // Amplitude dB uses 20 x log10: 10 gives 20 and 0.5 gives -6.0206.
  hvn_linear_to_dB(lin, db, 3);
  EXPECT_EQ(db[0], 0.0f);
  EXPECT_FLOAT_EQ(db[1], 20.0f);
  EXPECT_NEAR(db[2], -6.0206f, 1e-4f);
  float back[3];
  hvn_dB_to_linear(db, back, 3);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(back[i], lin[i]);
  hvn_dB_to_linear_I(db, 3);
  EXPECT_FLOAT_EQ(db[1], 10.0f);

  const float signed_lin[2] = {-10.0f, 0.0f};
  // The sign is dropped first: |-10| gives 20 dB, and 0 gives minus infinity.
  hvn_mag_dB(signed_lin, db, 2);
  EXPECT_FLOAT_EQ(db[0], 20.0f);
  EXPECT_EQ(db[1], -INFINITY);
  const Ipp32fc c[1] = {{0.0f, -100.0f}};
  // |-100i| = 100, which is 40 dB.
  hvn_mag_dB(c, db, 1);
  EXPECT_FLOAT_EQ(db[0], 40.0f);

  float p[2] = {100.0f, 0.1f};
  // Power dB uses 10 x log10: 100 gives 20 and 0.1 gives -10.
  hvn_linear_to_power_dB_I(p, 2);
  EXPECT_FLOAT_EQ(p[0], 20.0f);
  EXPECT_FLOAT_EQ(p[1], -10.0f);
  hvn_power_dB_to_linear_I(p, 2);
  EXPECT_FLOAT_EQ(p[0], 100.0f);
  EXPECT_FLOAT_EQ(p[1], 0.1f);

  const float e[2] = {2.0f, -1.0f};
  float q[2];
  // Each element is an exponent of the constant: 3^2 = 9 and 3^-1 = 1/3; with base 1 every result
  // is 1.
  hvn_constant_to_power(e, q, 3.0f, 2);
  EXPECT_EQ(q[0], 9.0f);
  EXPECT_FLOAT_EQ(q[1], 1.0f / 3.0f);
  hvn_constant_to_power_I(q, 1.0f, 2);
  EXPECT_EQ(q[0], 1.0f);
}

TEST(HannWindow, SymmetricAndZeroAtBothEnds) {
  std::vector<float> w5(5, 1.0f);
  hvn_hann_window_I(w5.data(), 5);
  // For n = 5, 0.5 x (1 - cos(2 pi i / 4)) gives 0, 0.5, 1, 0.5, 0.
  EXPECT_EQ(w5, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f}));

  for (int n : {480, 512, 1024}) {
    std::vector<float> w(n, 1.0f);
    hvn_hann_window_I(w.data(), n);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[n - 1], 0.0f);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(w[i], w[n - 1 - i]);
      EXPECT_NEAR(w[i], 0.5 * (1 - std::cos(2 * M_PI * i / (n - 1))), 1e-7);
    }
  }
}

// The formula divides by n - 1: a one-point window is defined as 1 instead of
// 0/0, and two points are both ends.
TEST(HannWindow, ShortLengthsAreDefined) {
  // A one-point window has the value 1, so the sample keeps 0.75; zero and negative lengths write
  // nothing.
  float one[1] = {0.75f};
  hvn_hann_window_I(one, 1);
  EXPECT_EQ(one[0], 0.75f);
  float two[2] = {1.0f, 1.0f};
  hvn_hann_window_I(two, 2);
  EXPECT_EQ(two[0], 0.0f);
  EXPECT_EQ(two[1], 0.0f);
  float none[1] = {3.0f};
  hvn_hann_window_I(none, 0);
  hvn_hann_window_I(none, -4);
  EXPECT_EQ(none[0], 3.0f);
}

}  // namespace
