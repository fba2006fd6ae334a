#include "voice/halvorn_deesser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "voice/support/speech.h"

namespace {

TEST(Deesser, ConstantsAt48k) {
  halvorn_deesser d(48000, 1, 480);
  EXPECT_NEAR(d.get_intensity(), 235.2, 1e-9);
  EXPECT_NEAR(d.get_lowpass_factor(), 0.2296875, 1e-12);
}

TEST(Deesser, ZeroBlockIsUnchanged) {
  halvorn_deesser d(48000, 2, 480);
  std::vector<float> in(960, 0.0f), out(960, 5.0f);
  d.process(in.data(), out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

// After a burst the input turns constant: the sense is 0 and each parity's
// ratio excess over 1 shrinks by 1/1.01 per sample of that parity.
TEST(Deesser, ConstantInputDecaysEachParityByOnePercent) {
  halvorn_deesser d(48000, 1, 2);
  float pair[2] = {0.9f, -0.9f};
  for (int i = 0; i < 20; ++i) {
    float in[2] = {pair[0], pair[1]};
    d.process(in, in);
  }
  float c[2] = {0.3f, 0.3f};
  d.process(c, c);  // two samples for the history to settle
  for (int step = 0; step < 10; ++step) {
    const double a0 = d.get_ratio(0, true) - 1.0;
    const double b0 = d.get_ratio(0, false) - 1.0;
    ASSERT_GT(a0, 0.0);
    ASSERT_GT(b0, 0.0);
    float in[2] = {0.3f, 0.3f};
    d.process(in, in);
    EXPECT_NEAR((d.get_ratio(0, true) - 1.0) / a0, 1.0 / 1.01, 1e-12);
    EXPECT_NEAR((d.get_ratio(0, false) - 1.0) / b0, 1.0 / 1.01, 1e-12);
  }
}

// Alternating full scale drives the ratio toward I = 235.2; it stops at the
// 24 dB ceiling.
TEST(Deesser, RatioNeverExceedsTheCeiling) {
  halvorn_deesser d(48000, 2, 480);
  std::vector<float> block(960);
  for (int i = 0; i < 960; ++i) block[i] = (i % 2 == 0) ? 1.0f : -1.0f;
  for (int k = 0; k < 20; ++k) {
    std::vector<float> copy = block;
    d.process(copy.data(), copy.data());
    for (int c = 0; c < 2; ++c)
      for (bool a : {true, false}) ASSERT_LE(d.get_ratio(c, a), halvorn_deesser::kMaxRatio);
  }
  EXPECT_DOUBLE_EQ(d.get_ratio(0, true), halvorn_deesser::kMaxRatio);
}

TEST(Deesser, MonoWritesOnlyItsChannel) {
  halvorn_deesser d(48000, 1, 480);
  std::vector<float> in = voice_test::white_noise(480, 0.5f, 3);
  std::vector<float> out(960, 9.0f);
  d.process(in.data(), out.data());
  for (int i = 480; i < 960; ++i) EXPECT_EQ(out[i], 9.0f);
}

// Channel 1 runs its own history: the same signal on both channels gives
// the same output, and a silent channel 1 stays silent beside channel 0.
TEST(Deesser, ChannelsKeepTheirOwnStates) {
  halvorn_deesser stereo(48000, 2, 480);
  halvorn_deesser mono(48000, 1, 480);
  const std::vector<float> x = voice_test::white_noise(480, 0.6f, 4);
  std::vector<float> both(960), single(x);
  std::copy(x.begin(), x.end(), both.begin());
  std::copy(x.begin(), x.end(), both.begin() + 480);
  stereo.process(both.data(), both.data());
  mono.process(single.data(), single.data());
  for (int i = 0; i < 480; ++i) {
    EXPECT_EQ(both[i], single[i]);
    EXPECT_EQ(both[480 + i], single[i]);
  }
}

// Mended: beyond full scale the low-pass factor (1 - |x|) lp turned
// negative and the recursion grew without bound (channel 1 NaN for good,
// channel 0 stuck near 9e20). A +6 dBFS block, then normal speech: the
// output is finite and close to the input.
TEST(Deesser, LoudBlockThenSpeechStaysFiniteAndClose) {
  halvorn_deesser d(48000, 2, 480);
  std::vector<float> loud(960);
  for (int i = 0; i < 960; ++i) loud[i] = 2.0f * std::sin(0.3f * static_cast<float>(i));
  for (int k = 0; k < 10; ++k) {
    std::vector<float> copy = loud;
    d.process(copy.data(), copy.data());
    for (float v : copy) ASSERT_TRUE(std::isfinite(v));
  }
  std::vector<float> speech = voice_test::speech();
  if (speech.empty()) speech = voice_test::white_noise(48000, 0.1f, 8);
  double err = 0.0, energy = 0.0;
  for (size_t s = 0; s + 480 <= std::min<size_t>(speech.size(), 96000); s += 480) {
    std::vector<float> block(960);
    std::copy(speech.begin() + s, speech.begin() + s + 480, block.begin());
    std::copy(speech.begin() + s, speech.begin() + s + 480, block.begin() + 480);
    std::vector<float> out(960);
    d.process(block.data(), out.data());
    for (int i = 0; i < 960; ++i) {
      ASSERT_TRUE(std::isfinite(out[i]));
      ASSERT_LT(std::fabs(out[i]), 2.0f);
      err += (out[i] - block[i]) * (out[i] - block[i]);
      energy += block[i] * block[i];
    }
  }
  for (int c = 0; c < 2; ++c)
    for (bool a : {true, false}) {
      EXPECT_TRUE(std::isfinite(d.get_lowpass(c, a)));
      EXPECT_LT(std::fabs(d.get_lowpass(c, a)), 2.0);
    }
  // What the de-esser takes away is a small part of the speech.
  std::printf("after a +6 dBFS block: speech error energy %.2f dB below the speech\n",
              10.0 * std::log10(err / energy));
  EXPECT_LT(err / energy, 0.1);
}

TEST(Deesser, NonFiniteSamplesLeaveTheStatesFinite) {
  halvorn_deesser d(48000, 2, 4);
  float bad[8] = {NAN, INFINITY, -INFINITY, 1000.0f, NAN, -1000.0f, INFINITY, NAN};
  d.process(bad, bad);
  for (float v : bad) EXPECT_TRUE(std::isfinite(v));
  for (int c = 0; c < 2; ++c)
    for (bool a : {true, false}) {
      EXPECT_TRUE(std::isfinite(d.get_ratio(c, a)));
      EXPECT_TRUE(std::isfinite(d.get_lowpass(c, a)));
    }
}

}  // namespace
