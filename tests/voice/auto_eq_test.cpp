#include "voice/halvorn_auto_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "voice/support/speech.h"

namespace {

constexpr double kBinHz = 48000.0 / 2048.0;

int bin_of(double hz) { return static_cast<int>(std::lround(hz / kBinHz)); }

// The generated target against the levels it is built through. Prints the
// largest difference from each.
TEST(AutoEqTarget, PassesThroughTheQuotedLevels) {
  const float* t = target_values;
  const struct {
    const char* what;
    int first, last;  // bins
    double level;
    double tolerance;
  } anchors[] = {
      {"bin 0", 0, 0, -42.5, 0.01},          {"peak at bin 5", 5, 5, -23.84, 0.01},
      {"1 kHz (bins 42, 43)", 42, 43, -36.3, 0.35}, {"2 kHz", bin_of(2000), bin_of(2000), -45.5, 0.15},
      {"3 kHz", bin_of(3000), bin_of(3000), -52.8, 0.01},
      {"dip near 6 kHz", bin_of(6000), bin_of(6000), -58.4, 0.01},
      {"8 to 10 kHz", bin_of(8000), bin_of(10000), -54.0, 0.6},
      {"12 kHz", bin_of(12000), bin_of(12000), -62.0, 0.01},
      {"16 kHz", bin_of(16000), bin_of(16000), -73.0, 0.01},
      {"20 kHz", bin_of(20000), bin_of(20000), -76.0, 0.01},
      {"24 kHz (bin 1023)", 1023, 1023, -79.0, 0.1}};
  for (const auto& a : anchors) {
    double worst = 0.0;
    for (int k = a.first; k <= a.last; ++k) worst = std::max(worst, std::fabs(t[k] - a.level));
    std::printf("target %-20s quoted %7.2f  largest difference %.3f dB\n", a.what, a.level, worst);
    EXPECT_LE(worst, a.tolerance) << a.what;
  }
  EXPECT_EQ(std::max_element(t, t + 1024) - t, 5);
  EXPECT_FLOAT_EQ(*std::min_element(t, t + 1024), -78.94f);
  // 4 to 10 kHz between -51 and -59, its lowest point the dip near 6 kHz.
  const float* lo = std::min_element(t + bin_of(4000), t + bin_of(10000) + 1);
  EXPECT_NEAR((lo - t) * kBinHz, 6000.0, 250.0);
  for (int k = bin_of(4000); k <= bin_of(10000); ++k) {
    ASSERT_LE(t[k], -51.0f) << k;
    ASSERT_GE(t[k], -59.0f) << k;
  }
  // It falls from the peak to 1 kHz and on to 3 kHz.
  EXPECT_GT(t[5], t[42]);
  EXPECT_GT(t[42], t[bin_of(2000)]);
  EXPECT_GT(t[bin_of(2000)], t[bin_of(3000)]);
}

TEST(AutoEqBands, BinsAt48k) {
  halvorn_auto_EQ eq(48000, 1, 480);
  const auto& b = eq.get_bands();
  ASSERT_EQ(b.size(), 25u);
  const struct {
    int band, low, high, centre;
  } rows[] = {{0, 2, 4, 3},       {1, 3, 5, 4},        {11, 34, 54, 43},
              {17, 136, 217, 173}, {23, 543, 869, 695}, {24, 695, 1023, 869}};
  for (const auto& r : rows) {
    EXPECT_EQ(b[r.band].low_bin, r.low) << r.band;
    EXPECT_EQ(b[r.band].high_bin, r.high) << r.band;
    EXPECT_EQ(b[r.band].center_bin, r.centre) << r.band;
  }
  EXPECT_FLOAT_EQ(eq.get_alpha(), 1.0f - 1.0f / 300.0f);
  EXPECT_FLOAT_EQ(halvorn_auto_EQ(48000, 1, 1024).get_alpha(), 1.0f - 1.0f / 140.625f);
}

void set_pitch(halvorn_auto_EQ& eq, int hz) {
  for (int i = 0; i < 300; ++i) eq.update_pitch_estimate(hz);
  ASSERT_EQ(eq.get_pitch_estimate(), hz);
  eq.update_target_curve();
}

// The pitch anchors: bins and values at 124, 248 and 62 Hz, straight lines
// between them, and bin 42 keeping an anchor's value once one lands there.
TEST(AutoEqTarget, PitchAnchors) {
  halvorn_auto_EQ eq(48000, 1, 480);
  const float* t = eq.get_target();
  const float values[] = {-36, -29, -16, -25, -22, -28, -31, -33, -34, -35, -34, -33};
  const int at124[] = {0, 3, 5, 8, 11, 13, 17, 21, 26, 30, 34, 38};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(t[at124[k]], values[k]) << k;
  EXPECT_EQ(t[42], target_values[42]);
  EXPECT_FLOAT_EQ(t[40], (1.0f - 0.5f) * -33.0f + 0.5f * target_values[42]);

  set_pitch(eq, 248);
  const int at248[] = {0, 6, 10, 16, 22, 26, 34, 42};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(t[at248[k]], values[k]) << k;
  EXPECT_EQ(t[42], -33.0f);
  EXPECT_FLOAT_EQ(t[8], 0.5f * -29.0f + 0.5f * -16.0f);

  set_pitch(eq, 62);
  const int at62[] = {0, 1, 2, 4, 5, 6, 8, 10, 13, 15, 17, 19};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(t[at62[k]], values[k]) << k;
  EXPECT_EQ(t[42], -33.0f);  // no anchor lands on it at 62 Hz
  for (int j = 20; j < 42; ++j) EXPECT_FLOAT_EQ(t[j], -33.0f) << j;
}

TEST(AutoEqTarget, PitchEstimateIsTheHistoryMean) {
  halvorn_auto_EQ eq(48000, 1, 480);
  for (int n = 1; n <= 300; ++n) {
    eq.update_pitch_estimate(200);
    ASSERT_EQ(eq.get_pitch_estimate(), (124 * (300 - n) + 200 * n) / 300) << n;
  }
}

// vad 0.85 is not speech here: the filter stays the one built at
// construction and the level factor is exactly 1.
TEST(AutoEqSpeech, Point85IsNotSpeech) {
  halvorn_auto_EQ eq(48000, 2, 480);
  std::vector<float> fir(eq.get_fir(), eq.get_fir() + 1024);
  for (int i = 0; i < 50; ++i) {
    std::vector<float> b = voice_test::white_noise(960, 0.3f, static_cast<unsigned>(i));
    eq.process(b.data(), b.data(), 0.85f, 200);
    for (int k = 0; k < 480; ++k) ASSERT_EQ(b[480 + k], b[k]);
  }
  EXPECT_EQ(eq.level_factor(), 1.0f);
  EXPECT_EQ(eq.get_pitch_estimate(), 124);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(eq.get_fir()[k], fir[k]);
  std::vector<float> b = voice_test::white_noise(960, 0.3f, 99);
  eq.process(b.data(), b.data(), 0.8500001f, 500);
  EXPECT_EQ(eq.get_pitch_estimate(), 125);
  EXPECT_FALSE(std::equal(fir.begin(), fir.end(), eq.get_fir()));
}

// Target and LTAS equal: every gain 0, the curve 1, the FIR one tap at 512,
// and the output the input delayed by 512 samples.
TEST(AutoEqSpeech, MatchingSpectrumIsADelay) {
  for (const int frames : {480, 512, 960, 1024}) {
    SCOPED_TRACE(frames);
    halvorn_auto_EQ eq(48000, 1, frames);
    eq.set_alpha(1.0f);
    std::copy(eq.get_target(), eq.get_target() + 1024, eq.get_ltas());
    eq.analyze();
    for (int j = 0; j < 25; ++j) ASSERT_EQ(eq.get_band_gains()[j], 0.0f);
    for (int k = 0; k < 1024; ++k) ASSERT_NEAR(eq.get_fir()[k], k == 512 ? 1.0f : 0.0f, 1e-6f);
    const std::vector<float> x = voice_test::white_noise(frames * 6, 0.5f, 1);
    std::vector<float> y;
    for (int c = 0; c < 6; ++c) {
      std::vector<float> b(x.begin() + c * frames, x.begin() + (c + 1) * frames);
      eq.process(b.data(), b.data(), 0.0f, 124);
      y.insert(y.end(), b.begin(), b.end());
    }
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-5f);
    for (int i = 512; i < 6 * frames; ++i) ASSERT_NEAR(y[i], x[i - 512], 1e-5f) << i;
  }
}

// Mended: a talker louder than the target everywhere has mx < 0, and the
// bands above 14 kHz got -mx, a boost the curve doubles in dB (+40 dB at
// 16 kHz and up for a talker 20 dB above). They may cut, never boost.
TEST(AutoEqSpeech, LoudTalkerGetsNoTopBoost) {
  for (const float offset : {20.0f, -20.0f}) {
    SCOPED_TRACE(offset);
    halvorn_auto_EQ eq(48000, 1, 480);
    eq.set_alpha(1.0f);
    for (int k = 0; k < 1024; ++k) eq.get_ltas()[k] = eq.get_target()[k] + offset;
    eq.analyze();
    const float mx = -offset;  // target - LTAS everywhere
    const float before_fix_db = 2.0f * -mx;
    const float g23 = eq.get_band_gains()[23];
    const float g24 = eq.get_band_gains()[24];
    EXPECT_NEAR(g23, -std::max(mx, 0.0f), 1e-4f);
    EXPECT_NEAR(g24, -std::max(mx, 0.0f), 1e-4f);
    // The curve scales amplitudes: its level change is 20 log10.
    const double level_db = 20.0 * std::log10(eq.get_curve()[bin_of(18000)]);
    std::printf("talker %+.0f dB against the target: level change at 18 kHz %+.2f dB "
                "(old rule %+.0f dB)\n",
                offset, level_db, before_fix_db);
    if (offset > 0) {
      EXPECT_NEAR(level_db, 0.0, 0.01);
    } else {
      EXPECT_LT(level_db, -30.0);  // a quiet talker's top is still cut
    }
  }
}

// NaN, infinite or clamp-level blocks marked as speech, then speech: the
// spectrum average and the output stay finite.
TEST(AutoEqRobustness, BadBlocksLeaveTheStateFinite) {
  for (const float bad : {NAN, INFINITY, -INFINITY, 1000.0f}) {
    SCOPED_TRACE(bad);
    halvorn_auto_EQ eq(48000, 1, 480);
    std::vector<float> b(480, bad);
    eq.process(b.data(), b.data(), 1.0f, 124);
    for (float v : b) ASSERT_TRUE(std::isfinite(v));
    for (int i = 0; i < 500; ++i) {
      std::vector<float> s = voice_test::white_noise(480, 0.1f, static_cast<unsigned>(i));
      eq.process(s.data(), s.data(), 1.0f, 150);
      for (float v : s) ASSERT_TRUE(std::isfinite(v));
    }
    for (int k = 0; k < 1024; ++k) ASSERT_TRUE(std::isfinite(eq.get_ltas()[k]));
    EXPECT_TRUE(std::isfinite(eq.level_factor()));
  }
}

// One block at the input clamp among speech frames, marked as speech or
// not: its RMS in the input ring, or its filtered samples (which reach the
// next (frames + 1022) / frames blocks) in the output ring, would set the
// level factor for 100 speech frames (+40 dB or -50 dB). The factor must
// stay with that of a twin equaliser that never saw the block.
TEST(AutoEqRobustness, GlitchBlockLeavesTheLevelFactor) {
  for (const int frames : {480, 512, 960, 1024}) {
    for (const float glitch_vad : {0.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << frames << " frames, glitch vad " << glitch_vad);
      halvorn_auto_EQ glitched(48000, 1, frames);
      halvorn_auto_EQ twin(48000, 1, frames);
      for (int i = 0; i < 60; ++i) {
        std::vector<float> a = voice_test::white_noise(frames, 0.05f, static_cast<unsigned>(i));
        std::vector<float> b = a;
        if (i == 30) {
          std::fill(a.begin(), a.end(), 1000.0f);
          glitched.process(a.data(), a.data(), glitch_vad, 124);
          continue;
        }
        glitched.process(a.data(), a.data(), 1.0f, 124);
        twin.process(b.data(), b.data(), 1.0f, 124);
      }
      const double db = 20.0 * std::log10(glitched.level_factor() / twin.level_factor());
      EXPECT_LT(std::fabs(db), 0.5) << db << " dB";
      for (int k = 0; k < 1024; ++k)
        ASSERT_NEAR(glitched.get_ltas()[k], twin.get_ltas()[k], 0.1f) << k;
    }
  }
}

}  // namespace
