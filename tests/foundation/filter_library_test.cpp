/*
 * Checks the IIR filter, the biquad designs and the equaliser against references computed here in
 * double. The IIR filter runs direct form one with up to three coefficients, carries its histories
 * from one process call to the next, and takes a[0] as 1. The biquad stores type, gain, frequency
 * and Q and redesigns its coefficients on each edit. The equaliser combines its filters into one
 * response at 512 bins and applies it to each block, zero-padding short blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_filter_library.h"

namespace {

using cd = std::complex<double>;

// Uniform noise in [-1, 1) from a fixed seed, so every run sees the same input.
std::vector<float> noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// |B(e^jw) / A(e^jw)| of a coefficient set, in double.
double magnitude(halvorn_filter& f, double freq, double rate) {
  const int n = f.get_number_coefficients();
  const float* a = f.get_a_coefficients();
  const float* b = f.get_b_coefficients();
  cd num = 0, den = 0;
  for (int k = 0; k < n; ++k) {
    // z is e^(-jwk) at the frequency being checked; the ratio of the two sums is the response,
    // taken in double so the reference adds little rounding of its own.
    const cd z = std::polar(1.0, -2.0 * M_PI * freq / rate * k);
    num += static_cast<double>(b[k]) * z;
    den += static_cast<double>(a[k]) * z;
  }
  return std::abs(num / den);
}

double to_dB(double x) { return 20.0 * std::log10(x); }

TEST(IirFilter, DirectFormOneMatchesTheRecursionAcrossCalls) {
  const float a[3] = {1.0f, -1.2f, 0.5f};
  const float b[3] = {0.3f, 0.2f, -0.1f};
  halvorn_filter f(3, a, b);
  const auto x = noise(300, 1);
  std::vector<float> y(300);
  // The input is split 100 + 200 while the reference below runs straight through, so this also
  // checks that the histories carry over between calls.
  f.process(x.data(), y.data(), 100);
  f.process(x.data() + 100, y.data() + 100, 200);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 300; ++i) {
    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]; a[0] does not appear.
    const double out = b[0] * x[i] + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
    ASSERT_NEAR(y[i], out, 1e-5) << i;
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = out;
  }
  // a[0] is taken as 1 whatever it holds.
  const float a_scaled[3] = {7.0f, -1.2f, 0.5f};
  halvorn_filter g(3, a_scaled, b);
  std::vector<float> z(300);
  g.process(x.data(), z.data(), 300);
  // Exact equality: a[0] = 7 changes no output at all, so it is neither applied as a scale nor
  // divided out.
  EXPECT_EQ(z, y);
  // reset forgets the histories; in place works.
  g.reset();
  std::vector<float> again = x;
  g.process(again.data(), again.data(), 300);
  // After reset, the same input filtered in place gives the first run's output exactly.
  EXPECT_EQ(again, y);
}

TEST(IirFilter, SingleCoefficientIsAPlainGain) {
  const float a[1] = {1.0f}, b[1] = {0.25f};
  halvorn_filter f(1, a, b);
  const float in[3] = {4.0f, -8.0f, 1.0f};
  float out[3];
  f.process(in, out, 3);
  // A single coefficient leaves no history, so each output is 0.25 times its input; 4 gives 1.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -2.0f);
  EXPECT_EQ(out[2], 0.25f);
}

TEST(IirFilter, CoefficientAccessAndRefusals) {
  halvorn_filter defaults;
  EXPECT_EQ(defaults.get_number_coefficients(), 3);
  EXPECT_EQ(defaults.get_b_coefficients()[2], 0.0f);
  const float a[2] = {1.0f, 0.5f}, b[2] = {2.0f, 3.0f};
  // Fewer than three coefficients fill the first slots; the third stays 0 and the count stays 3.
  defaults.set_coefficients(2, a, b);
  EXPECT_EQ(defaults.get_a_coefficients()[1], 0.5f);
  EXPECT_EQ(defaults.get_b_coefficients()[2], 0.0f);
  EXPECT_EQ(defaults.get_number_coefficients(), 3);
  const float four[4] = {1, 2, 3, 4};
  // Four coefficients, a count of zero, or a null array are each refused with invalid_argument.
  EXPECT_THROW(defaults.set_coefficients(4, four, four), std::invalid_argument);
  EXPECT_THROW(halvorn_filter(0, a, b), std::invalid_argument);
  EXPECT_THROW(halvorn_filter(2, nullptr, b), std::invalid_argument);
}

// The shape of each design: gain at DC, at the centre frequency and at the
// Nyquist frequency, in dB.
TEST(Biquad, EachTypeHasItsResponse) {
  struct design_case {
    int type;
    float gain_dB;
    double dc, centre, nyquist;  // NAN: not checked
  };
  const double kNone = NAN;
  // Columns are dB at DC, f0 and Nyquist for Q 0.7071 at 1 kHz and 48 kHz. Types 0 and 1 give -3
  // dB at f0 and 0 dB at one end; 2 passes f0 at 0 dB; 3 keeps both ends at 0 dB; 4 moves f0 by
  // the gain; 5 applies the gain at DC and half of it at f0; 6 does the same at Nyquist.
  const design_case cases[] = {
      {0, 0.0f, 0.0, to_dB(1.0 / std::sqrt(2.0)), kNone},  // Q = 0.7071: -3 dB at f0
      {1, 0.0f, kNone, to_dB(1.0 / std::sqrt(2.0)), 0.0},
      {2, 0.0f, kNone, 0.0, kNone},
      {3, 0.0f, 0.0, kNone, 0.0},
      {4, 6.0f, 0.0, 6.0, 0.0},
      {4, -9.0f, 0.0, -9.0, 0.0},
      {5, 6.0f, 6.0, 3.0, 0.0},
      {6, -6.0f, 0.0, -3.0, -6.0},
  };
  const float rate = 48000.0f, f0 = 1000.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " gain " + std::to_string(c.gain_dB));
    halvorn_biquad q(c.type, c.gain_dB, f0, rate, 0.70710678f);
    // Every design is normalised so that a[0] is exactly 1.
    EXPECT_EQ(q.get_a_coefficients()[0], 1.0f);
    const std::pair<double, double> checks[] = {{0.0, c.dc}, {f0, c.centre}, {rate / 2, c.nyquist}};
    for (auto [freq, want] : checks) {
      if (!std::isnan(want)) {
        EXPECT_NEAR(to_dB(magnitude(q, freq, rate)), want, 0.02) << freq << " Hz";
      }
    }
  }
  // Type 0 falls to nearly nothing at Nyquist, type 1 at DC, and the notch with Q 2 at f0 itself.
  halvorn_biquad low(0, 0.0f, f0, rate, 0.70710678f);
  EXPECT_LT(magnitude(low, rate / 2, rate), 1e-4);
  halvorn_biquad high(1, 0.0f, f0, rate, 0.70710678f);
  EXPECT_LT(magnitude(high, 0.0, rate), 1e-4);
  halvorn_biquad notch(3, 0.0f, f0, rate, 2.0f);
  EXPECT_LT(magnitude(notch, f0, rate), 1e-3);
}

TEST(Biquad, NotchAtAQuarterOfTheRate) {
  const float Q = 2.0f;
  halvorn_biquad q(3, 0.0f, 12000.0f, 48000.0f, Q);
  // At a quarter of the rate, w0 = pi/2. cos w0 = 0 cancels b1 and a1, and with Q 2, alpha = 1/4,
  // so b0 = b2 = 0.8 and a2 = 0.6.
  const float alpha = std::sin(6.2831855f * 12000.0f / 48000.0f) / (2.0f * Q);
  const float* b = q.get_b_coefficients();
  const float* a = q.get_a_coefficients();
  EXPECT_FLOAT_EQ(b[0], 1.0f / (1.0f + alpha));
  EXPECT_NEAR(b[1], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(b[2], 1.0f / (1.0f + alpha));
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_NEAR(a[1], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(a[2], (1.0f - alpha) / (1.0f + alpha));
}

TEST(Biquad, EditsStoreOneParameterAndRedesign) {
  halvorn_biquad q(4, 6.0f, 1000.0f, 48000.0f, 1.0f);
  // Each edit changes one stored parameter and redesigns at once, keeping the sample rate given at
  // construction.
  q.edit_freq(2000.0f);
  q.edit_dbGain(-3.0f);
  q.edit_Q(2.0f);
  q.edit_type(5);
  EXPECT_EQ(q.get_type(), 5);
  EXPECT_EQ(q.get_dbGain(), -3.0f);
  EXPECT_EQ(q.get_freq(), 2000.0f);
  EXPECT_EQ(q.get_Q(), 2.0f);
  // A biquad built fresh with the final parameters must match coefficient for coefficient, so the
  // order of the edits leaves no trace.
  halvorn_biquad fresh(5, -3.0f, 2000.0f, 48000.0f, 2.0f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(q.get_a_coefficients()[k], fresh.get_a_coefficients()[k]);
    EXPECT_EQ(q.get_b_coefficients()[k], fresh.get_b_coefficients()[k]);
  }
  // edit_BiQuad designs from its arguments but keeps the stored ones.
  q.edit_BiQuad(0, 0.0f, 500.0f, 48000.0f, 0.7f);
  EXPECT_EQ(q.get_type(), 5);
  EXPECT_EQ(q.get_freq(), 2000.0f);
}

TEST(Biquad, TypesOutsideTheSevenAreRefused) {
  EXPECT_THROW(halvorn_biquad(7, 0.0f, 1000.0f, 48000.0f, 1.0f), std::invalid_argument);
  EXPECT_THROW(halvorn_biquad(-1, 0.0f, 1000.0f, 48000.0f, 1.0f), std::invalid_argument);
  halvorn_biquad q(0, 0.0f, 1000.0f, 48000.0f, 1.0f);
  const float b0 = q.get_b_coefficients()[0];
  // A refused type change leaves both the stored type and the coefficients as they were.
  EXPECT_THROW(q.edit_type(9), std::invalid_argument);
  EXPECT_EQ(q.get_type(), 0);
  EXPECT_EQ(q.get_b_coefficients()[0], b0);
}

TEST(Equaliser, IdentityHalvingAndNoFilter) {
  const auto x = noise(512, 3);
  struct eq_case {
    float b0;
    bool add;
    float scale;
  };
  // In these cases, b0 = 1 is the identity, b0 = 0.5 halves, and no filter at all gives a flat
  // response of 1.
  for (const auto& c : {eq_case{1.0f, true, 1.0f}, eq_case{0.5f, true, 0.5f},
                        eq_case{0.0f, false, 1.0f}}) {
    halvorn_EQ eq;
    const float a = 1.0f;
    if (c.add) eq.add_filter(1, &a, &c.b0);
    for (int k = 0; k < 512; ++k) {
      EXPECT_NEAR(eq.get_response()[k].re, c.scale, 1e-6f);
      EXPECT_NEAR(eq.get_response()[k].im, 0.0f, 1e-6f);
    }
    // Full and short blocks alike are checked; only the first len outputs are written, and the 99s
    // after them stay.
    for (int len : {512, 480, 240}) {
      std::vector<float> out(512, 99.0f);
      eq.process(x.data(), out.data(), len);
      for (int i = 0; i < len; ++i) ASSERT_NEAR(out[i], c.scale * x[i], 1e-5f) << len << " " << i;
      if (len < 512) {
        EXPECT_EQ(out[len], 99.0f);
      }
    }
  }
}

// The response is the product of every filter's B/A at k fs / 512.
TEST(Equaliser, ResponseIsTheProductOfTheFilters) {
  halvorn_EQ eq;
  halvorn_biquad peak(4, 6.0f, 3000.0f, 48000.0f, 1.0f);
  halvorn_biquad shelf(6, -4.0f, 8000.0f, 48000.0f, 0.7f);
  eq.add_filter(3, peak.get_a_coefficients(), peak.get_b_coefficients());
  eq.add_filter(3, shelf.get_a_coefficients(), shelf.get_b_coefficients());
  // Bin k stands for k·48000/512 Hz, so 0 to 256 runs from DC to Nyquist in steps of 8 bins.
  for (int k = 0; k <= 256; k += 8) {
    const double f = k * 48000.0 / 512;
    const double want = magnitude(peak, f, 48000.0) * magnitude(shelf, f, 48000.0);
    const Ipp32fc r = eq.get_response()[k];
    EXPECT_NEAR(std::hypot(r.re, r.im), want, 1e-4) << k;
  }
}

// A short block is filtered as itself followed by zeros, whatever earlier
// calls left in the transform's input: here a full block of noise first.
TEST(Equaliser, ShortBlockIsZeroPaddedAfterALongerOne) {
  const float a[2] = {1.0f, -0.5f};
  const float b2[2] = {1.0f, 0.0f};
  halvorn_EQ eq;
  const auto x = noise(512, 4);
  std::vector<float> out(512);
  // This block fills the transform's input with noise that a later short block must not see.
  eq.process(x.data(), out.data(), 512);  // before any filter: passes through
  eq.add_filter(2, a, b2);
  eq.process(x.data(), out.data(), 512);
  std::vector<float> impulse(240, 0.0f);
  impulse[0] = 1.0f;
  // This is a 240-sample impulse. If the old noise stayed in samples 240 to 511, it would leak
  // into this result.
  eq.process(impulse.data(), out.data(), 240);
  // One pole at 0.5: h[n] = 0.5^n, repeated every 512 samples.
  for (int n = 0; n < 240; ++n) {
    // With y[n] = x[n] + 0.5 y[n-1] and a 512-point response, the tail wraps round: 0.5^n summed
    // over all n + 512m gives 0.5^n / (1 - 0.5^512).
    ASSERT_NEAR(out[n], std::pow(0.5, n) / (1.0 - std::pow(0.5, 512)), 1e-6) << n;
  }
}

}  // namespace
