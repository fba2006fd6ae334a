#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_dynamic_range_library.h"

namespace {

constexpr int kFrames = 480;
constexpr int kDelay = 9;

// The participant's limiter: -0.2 dB, 0.2 ms look-ahead, 48 kHz.
halvorn_limiter participant_limiter(int channels) {
  return halvorn_limiter(-0.2f, 0.2f, 48000, channels, kFrames);
}

// Runs a stereo stream through the limiter block by block.
std::vector<float> run(halvorn_limiter& lim, const std::vector<float>& left,
                       const std::vector<float>& right) {
  std::vector<float> out_left;
  std::vector<float> block(2 * kFrames), out(2 * kFrames);
  for (size_t start = 0; start + kFrames <= left.size(); start += kFrames) {
    std::copy_n(left.begin() + start, kFrames, block.begin());
    std::copy_n(right.begin() + start, kFrames, block.begin() + kFrames);
    lim.process(block.data(), out.data());
    out_left.insert(out_left.end(), out.begin(), out.begin() + kFrames);
  }
  return out_left;
}

TEST(Limiter, ParticipantSettings) {
  halvorn_limiter lim = participant_limiter(2);
  EXPECT_EQ(lim.get_lookahead(), 9);
  EXPECT_FLOAT_EQ(lim.get_threshold(), 0.97723722f);
  EXPECT_FLOAT_EQ(lim.get_attack(), 0.61896580f);
  EXPECT_FLOAT_EQ(lim.get_release(), 0.99045175f);
}

// Below the threshold the limiter is a pure delay of L samples, across
// block boundaries and in both channels.
TEST(Limiter, QuietSignalIsDelayedUnchanged) {
  halvorn_limiter lim = participant_limiter(2);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.97f, 0.97f);
  std::vector<float> in(2 * kFrames * 3);
  for (auto& x : in) x = d(rng);
  std::vector<float> previous(2 * kFrames, 0.0f);
  for (int b = 0; b < 3; ++b) {
    const float* block = in.data() + 2 * kFrames * b;
    std::vector<float> out(2 * kFrames);
    lim.process(block, out.data());
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kFrames; ++i) {
        const float want = i >= kDelay ? block[ch * kFrames + i - kDelay]
                                        : previous[ch * kFrames + kFrames - kDelay + i];
        ASSERT_EQ(out[ch * kFrames + i], want) << "block " << b << " ch " << ch << " i " << i;
      }
    }
    previous.assign(block, block + 2 * kFrames);
  }
}

// A lone 2.0 sample: the envelope attacks for 9 samples, and as the sample
// leaves the delay line the hold has just ended and the first release step
// is taken, so it comes out about 1 % above the threshold.
TEST(Limiter, SinglePeakIsCaughtByTheLookAhead) {
  halvorn_limiter lim = participant_limiter(2);
  const int at = 100;
  std::vector<float> left(3 * kFrames, 0.0f), right(3 * kFrames, 0.0f);
  left[at] = 2.0f;
  // A quiet probe tone shows the gain around the peak.
  for (size_t i = 0; i < left.size(); ++i) {
    if (i != static_cast<size_t>(at)) right[i] = left[i] = 0.25f;
  }
  const auto out = run(lim, left, right);
  EXPECT_NEAR(out[at + kDelay], 0.98874f, 1e-4f);
  const float threshold = lim.get_threshold();
  // The gain starts falling L samples before the peak reaches the output.
  EXPECT_EQ(out[at - 1], 0.25f);
  EXPECT_LT(out[at], 0.25f);
  // Afterwards it recovers with the release coefficient: the distance of
  // the envelope above the threshold shrinks by 0.99045175 per sample.
  auto envelope = [&](int i) { return threshold * 0.25f / out[i]; };
  for (int i = at + 2 * kDelay + 1; i < at + 400; ++i) {
    const double ratio = (envelope(i + 1) - threshold) / (envelope(i) - threshold);
    ASSERT_NEAR(ratio, 0.99045175, 2e-3) << i;
  }
  EXPECT_GT(out[at + 1000], 0.2499f);
}

TEST(Limiter, ConstantLevelBelowThresholdPassesUnchanged) {
  halvorn_limiter lim = participant_limiter(1);
  std::vector<float> block(2 * kFrames, 0.5f), out(2 * kFrames, -7.0f);
  lim.process(block.data(), out.data());
  for (int i = 0; i < kDelay; ++i) EXPECT_EQ(out[i], 0.0f);
  for (int i = kDelay; i < kFrames; ++i) EXPECT_EQ(out[i], 0.5f);
  // One channel: nothing beyond F is written.
  EXPECT_EQ(out[kFrames], -7.0f);
}

// A NaN peak is counted as 9e20: the envelope stays finite and recovers by
// the release, about 5040 samples until the gain is back above 0.5.
TEST(Limiter, NonFinitePeaksDriveTheGainDownButRecover) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    halvorn_limiter lim = participant_limiter(2);
    const int at = 50;
    std::vector<float> left(14 * kFrames, 0.5f), right(14 * kFrames, 0.0f);
    right[at] = bad;
    const auto out = run(lim, left, right);
    int recovered = -1;
    for (size_t i = at; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << i;
      if (recovered < 0 && i > static_cast<size_t>(at + kDelay) && out[i] / 0.5f > 0.5f) {
        recovered = static_cast<int>(i) - at;
      }
    }
    EXPECT_NEAR(recovered, 5040, 30);
    EXPECT_LT(out[at + kDelay], 1e-15f);
    EXPECT_NEAR(out.back(), 0.5f, 1e-3f);
  }
}

// The bad sample itself still reaches the output through the delay line.
TEST(Limiter, NaNSampleItselfPassesThroughTheDelay) {
  halvorn_limiter lim = participant_limiter(1);
  std::vector<float> block(kFrames, 0.1f), out(kFrames);
  block[20] = std::numeric_limits<float>::quiet_NaN();
  lim.process(block.data(), out.data());
  EXPECT_TRUE(std::isnan(out[20 + kDelay]));
  EXPECT_TRUE(std::isfinite(out[20 + kDelay + 1]));
}

TEST(Limiter, ChannelsShareOneGainAndInPlaceMatches) {
  halvorn_limiter separate = participant_limiter(2);
  halvorn_limiter in_place = participant_limiter(2);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  for (int b = 0; b < 3; ++b) {
    std::vector<float> block(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) block[i] = 0.5f;
    for (int i = 0; i < kFrames; ++i) block[kFrames + i] = d(rng);
    std::vector<float> out(2 * kFrames);
    separate.process(block.data(), out.data());
    std::vector<float> shared = block;
    in_place.process(shared.data(), shared.data());
    ASSERT_EQ(out, shared);
    if (b == 0) continue;
    // The left channel is a constant 0.5, so its output is 0.5 x gain; the
    // right channel must see the very same gain.
    for (int i = kDelay; i < kFrames; ++i) {
      const float gain = out[i] / 0.5f;
      EXPECT_LE(gain, 1.0f);
      EXPECT_FLOAT_EQ(out[kFrames + i], gain * block[kFrames + i - kDelay]);
    }
  }
}

TEST(Limiter, RefusesUnusableSettings) {
  EXPECT_THROW(halvorn_limiter(-0.2f, 0.2f, 48000, 3, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_limiter(-0.2f, 0.2f, 48000, 0, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_limiter(-0.2f, 0.2f, 0, 2, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_limiter(-0.2f, 0.2f, 48000, 2, 0), std::invalid_argument);
  EXPECT_THROW(halvorn_limiter(-0.2f, -1.0f, 48000, 2, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_limiter(-0.2f, NAN, 48000, 2, 480), std::invalid_argument);
}

}  // namespace
