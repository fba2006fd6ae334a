/*
 * Checks the compressor's static curve and smoothing against values worked out by hand. Levels
 * here are 20·log10(|x|) + 20; the threshold sits at 4.5, a magnitude of about 0.1679, and the
 * slope above it is 10:1. The reduction in dB is smoothed with a coefficient that leaves a tenth
 * of the old state after 10 ms. For two channels, process writes channel 0's result to both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_dynamic_range_library.h"

namespace {

constexpr int kFrames = 480;

TEST(Compressor, SmoothingCoefficientLeavesATenthIn10ms) {
  // 0.99521446 is 0.1^(1/480): raised to the 480 samples of 10 ms at 48 kHz it leaves 0.1, and the
  // 16 kHz line checks the same with 160 samples.
  EXPECT_NEAR(halvorn_compressor(48000, 1, kFrames).get_alpha(), 0.99521446f, 1e-7f);
  EXPECT_NEAR(std::pow(halvorn_compressor(16000, 1, 160).get_alpha(), 160.0f), 0.1f, 1e-5f);
}

TEST(Compressor, SamplesAtOrBelowTheThresholdPassUnchanged) {
  halvorn_compressor comp(48000, 1, kFrames);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.1679f, 0.1679f);
  for (int b = 0; b < 3; ++b) {
    std::vector<float> in(kFrames), out(kFrames);
    for (auto& x : in) x = d(rng);
    // A zero sample, whose level is minus infinity, must also pass unchanged.
    in[0] = 0.0f;
    comp.process(in.data(), out.data());
    ASSERT_EQ(out, in);
  }
}

// A constant 1.0 reads 20 on the level scale: the reduction is 13.95 dB;
// after 480 samples the power state holds 90 % of 13.95^2, and the gain
// settles at 10^(-13.95/20).
TEST(Compressor, FullScaleConstantSettlesAtTheStaticReduction) {
  halvorn_compressor comp(48000, 1, kFrames);
  std::vector<float> in(kFrames, 1.0f), out(kFrames);
  comp.process(in.data(), out.data());
  // This turns the gain back into the reduction in dB; it is squared because the state the comment
  // above describes is a power.
  const float after_10ms = -20.0f * std::log10(out[kFrames - 1]);
  EXPECT_NEAR(after_10ms * after_10ms, 0.9f * 13.95f * 13.95f, 0.05f);
  // Forty more blocks (0.4 s) bring the state to the target within float rounding: 10^(-13.95/20)
  // = 0.20068.
  for (int b = 0; b < 40; ++b) comp.process(in.data(), out.data());
  EXPECT_NEAR(out[kFrames - 1], 0.20068f, 1e-4f);
}

// 10:1 above the threshold: a steady magnitude settles at an output level of
// 4.5 + (level - 4.5) / 10.
TEST(Compressor, SteadyLevelsSettleOnTheTenToOneSlope) {
  for (float amplitude : {0.25f, 0.5f, 0.9f}) {
    halvorn_compressor comp(48000, 1, kFrames);
    std::vector<float> in(kFrames), out(kFrames);
    // Alternating signs keep the magnitude constant, so only the curve, not the waveform, sets the
    // gain. For 0.5, for example, the level is 13.979 and the target is 4.5 + 0.948 = 5.448.
    for (int i = 0; i < kFrames; ++i) in[i] = (i % 2 ? amplitude : -amplitude);
    for (int b = 0; b < 40; ++b) comp.process(in.data(), out.data());
    const float level = 20.0f * std::log10(amplitude) + 20.0f;
    const float want_level = 4.5f + (level - 4.5f) / 10.0f;
    EXPECT_NEAR(20.0f * std::log10(std::fabs(out[kFrames - 1])) + 20.0f, want_level, 1e-3f)
        << amplitude;
  }
}

TEST(Compressor, CurveFollowsFallsAtOnceAndRisesAlmostAtOnce) {
  halvorn_compressor comp(48000, 1, kFrames);
  // Each call depends on the previous output. From a zero state, 10 moves to 0.99999·10; then 5 is
  // taken at once as a fall; then 6 is approached, keeping only 0.00001 of the old 5.
  EXPECT_FLOAT_EQ(comp.applyCurveLogLin(10.0f), 0.99999f * 10.0f);
  EXPECT_EQ(comp.applyCurveLogLin(5.0f), 5.0f);
  EXPECT_EQ(comp.applyCurveLogLin(6.0f), 0.99998999f * 6.0f + 0.00001f * 5.0f);
  EXPECT_EQ(comp.queryGainComputer(4.5f), 0.0f);
  // (20 - 4.5) · (1 - 1/10) = 13.95 dB. At the threshold, and for minus infinity, the reduction is
  // 0.
  EXPECT_FLOAT_EQ(comp.queryGainComputer(20.0f), 13.95f);
  EXPECT_EQ(comp.queryGainComputer(-INFINITY), 0.0f);
}

TEST(Compressor, TwoChannelsGetChannelZeroCopiedOneChannelWritesNoMore) {
  std::vector<float> in(2 * kFrames);
  for (int i = 0; i < 2 * kFrames; ++i) in[i] = std::sin(0.01f * i);
  halvorn_compressor stereo(48000, 2, kFrames);
  std::vector<float> out(2 * kFrames, -9.0f);
  stereo.process(in.data(), out.data());
  // Channel 1 of the output repeats channel 0's result rather than its own input processed.
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(out[kFrames + i], out[i]);

  halvorn_compressor mono(48000, 1, kFrames);
  std::vector<float> mono_out(2 * kFrames, -9.0f);
  mono.process(in.data(), mono_out.data());
  EXPECT_EQ(std::vector<float>(mono_out.begin(), mono_out.begin() + kFrames),
            std::vector<float>(out.begin(), out.begin() + kFrames));
  // A mono compressor leaves the second half of the buffer as it was.
  EXPECT_EQ(mono_out[kFrames], -9.0f);

  halvorn_compressor in_place(48000, 2, kFrames);
  // Working in place gives exactly the separate-buffer result.
  in_place.process(in.data(), in.data());
  EXPECT_EQ(in, out);
}

// A NaN or infinite sample gives no reduction instead of poisoning the
// smoothing state for good; the bad sample itself passes as it is.
TEST(Compressor, NonFiniteSampleDoesNotPoisonTheState) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    halvorn_compressor comp(48000, 1, kFrames);
    std::vector<float> in(kFrames, 0.9f), out(kFrames);
    in[10] = bad;
    comp.process(in.data(), out.data());
    // The bad sample itself passes through as it is.
    EXPECT_FALSE(std::isfinite(out[10]));
    std::vector<float> loud(kFrames, 0.9f);
    for (int b = 0; b < 40; ++b) comp.process(loud.data(), out.data());
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    // After the fault, the loud signal settles as if the fault never came. 0.9 sits at level
    // 19.085, so the target gain is 10^(-(19.085 - 4.5)·0.9/20).
    EXPECT_NEAR(out.back(), 0.9f * std::pow(10.0f, -(20 * std::log10(0.9f) + 15.5f) * 0.9f / 20),
                1e-4f);
  }
}

TEST(Compressor, RefusesNonPositiveSettings) {
  // A zero rate, zero channels or a negative block length is refused with invalid_argument.
  EXPECT_THROW(halvorn_compressor(0, 1, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_compressor(48000, 0, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_compressor(48000, 1, -1), std::invalid_argument);
}

}  // namespace
