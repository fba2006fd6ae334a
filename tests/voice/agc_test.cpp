#include "voice/halvorn_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "voice/support/speech.h"

namespace {

constexpr double kPi = std::numbers::pi;

// |H(f)| in dB of the weighting equaliser's 512-bin response, interpolated
// by evaluating the two filters' coefficients directly.
double published_response_db(double hz) {
  const double b_yule[] = {0.03857599435200, -0.02160367184185, -0.00123395316851,
                           -0.00009291677959, -0.01655260341619, 0.02161526843274,
                           -0.02074045215285, 0.00594298065125,  0.00306428023191,
                           0.00012025322027,  0.00288463683916};
  const double a_yule[] = {1.0,  -3.84664617118067, 7.81501653005538, -11.34170355132042,
                           13.05504219327545, -12.28759895145294, 9.48293806319790,
                           -5.87257861775999, 2.75465861874613, -0.86984376593551,
                           0.13919314567432};
  const double b_b[] = {0.98621192462708, -1.97242384925416, 0.98621192462708};
  const double a_b[] = {1.0, -1.97223372919527, 0.97261396931306};
  const std::complex<double> z = std::polar(1.0, -2.0 * kPi * hz / 48000.0);
  auto poly = [&](const double* c, int n) {
    std::complex<double> s = 0, p = 1;
    for (int i = 0; i < n; ++i, p *= z) s += c[i] * p;
    return s;
  };
  const auto h = poly(b_yule, 11) / poly(a_yule, 11) * poly(b_b, 3) / poly(a_b, 3);
  return 20.0 * std::log10(std::abs(h));
}

// The weighting filter is the published ReplayGain filter: the figures of
// its response at the reference frequencies, on the equaliser's own bins.
TEST(AgcWeighting, ResponseMatchesThePublishedFigures) {
  const struct {
    double hz, db;
  } figures[] = {{20, -42.53},   {50, -26.66},   {100, -15.36}, {150, -10.56}, {200, -8.76},
                 {500, -7.81},   {1000, -8.32},  {2000, -5.90}, {3000, -1.66}, {4000, -0.94},
                 {6000, -8.40},  {8000, -15.60}, {10000, -15.57}, {12000, -23.44},
                 {16000, -40.30}, {20000, -51.11}};
  for (const auto& f : figures) EXPECT_NEAR(published_response_db(f.hz), f.db, 0.01) << f.hz;

  halvorn_agc agc(1, 480);
  const Ipp32fc* response = agc.get_weighting().get_response();
  for (int k = 1; k < 256; ++k) {
    const double hz = k * 48000.0 / 512.0;
    const double db = 10.0 * std::log10(response[k].re * response[k].re +
                                        response[k].im * response[k].im);
    ASSERT_NEAR(db, published_response_db(hz), 0.01) << hz;
  }
}

// A sine of the given RMS whose weighted loudness is about level_db.
std::vector<float> sine_block(int n, double hz, double amplitude, long& phase) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i, ++phase)
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * phase / 48000.0));
  return v;
}

// The amplitude of a 1 kHz sine whose weighted sub-block loudness reads
// level_db, found on the meter itself.
double amplitude_for(double level_db) {
  halvorn_agc probe(1, 480);
  long phase = 0;
  std::vector<float> unit = sine_block(240, 1000.0, 1.0, phase);
  const double unit_db = probe.compute_loudness(unit.data());
  return std::pow(10.0, (level_db - unit_db) / 20.0);
}

// Steady speech at -30 dB weighted: the level settles at -30 and the gain
// at 10^(4.8/20) = 1.738; at -24 dB the gain is 1; above the window it cuts.
TEST(AgcLevels, SteadyLevelsGiveTheWindowGains) {
  const struct {
    double level, gain;
  } cases[] = {{-30.0, 1.7378}, {-24.0, 1.0}, {-20.0, std::pow(10.0, -3.2 / 20.0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    halvorn_agc agc(1, 480);
    const double a = amplitude_for(c.level);
    long phase = 0;
    for (int i = 0; i < 1500; ++i) {
      std::vector<float> block = sine_block(480, 1000.0, a, phase);
      agc.process(block.data(), 1.0f);
    }
    EXPECT_NEAR(agc.get_smoothed_loudness(), c.level, 0.05);
    EXPECT_NEAR(agc.get_last_gain(), c.gain, 0.01);
  }
}

TEST(AgcLevels, LoudTalkerGetsAtLeast0_01778) {
  halvorn_agc loud(1, 480);
  long phase = 0;
  const std::vector<float> big = sine_block(480, 1000.0, 30.0, phase);
  for (int i = 0; i < 2000; ++i) {
    std::vector<float> b = big;
    loud.process(b.data(), 1.0f);
  }
  EXPECT_GT(loud.get_smoothed_loudness(), -23.2f + 35.0f);
  EXPECT_FLOAT_EQ(loud.get_last_gain(), std::pow(10.0f, -1.75f));
  EXPECT_NEAR(loud.get_last_gain(), 0.01778, 1e-5);
}

TEST(AgcLevels, QuietTalkerGetsAtMost56) {
  halvorn_agc agc(1, 480);
  long phase = 0;
  for (double level = -30.0; level >= -110.0; level -= 10.0) {
    const double amp = amplitude_for(level);
    for (int i = 0; i < 1000; ++i) {
      std::vector<float> b = sine_block(480, 1000.0, amp, phase);
      agc.process(b.data(), 1.0f);
    }
  }
  EXPECT_LT(agc.get_smoothed_loudness(), -25.2f - 35.0f);
  EXPECT_FLOAT_EQ(agc.get_last_gain(), std::pow(10.0f, 1.75f));
  EXPECT_NEAR(agc.get_last_gain(), 56.23, 0.01);
}

// Sub-blocks without speech: 16 keep the full gain, the 17th to 50th fade it
// by 1 - 0.02 count, from the 51st it is 1, from the 101st a level below the
// window is reset to -24.2; speech resets the count.
TEST(AgcSilence, FadeAndReset) {
  const double a = amplitude_for(-30.0);
  long phase = 0;
  // Measure the fade directly on the gain computer.
  halvorn_agc g(1, 480);
  for (int i = 0; i < 1500; ++i) {
    std::vector<float> s = sine_block(480, 1000.0, a, phase);
    g.process(s.data(), 1.0f);
  }
  const float settled = g.get_smoothed_loudness();
  const double g_db = -(settled + 25.2);
  ASSERT_GT(g_db, 4.0);
  std::vector<float> zero(480, 0.0f);
  g.process(zero.data(), 0.01f);  // four sub-blocks, counts 1 .. 4
  for (int n = 5; n <= 110; ++n) {
    std::vector<float> s = sine_block(240, 1000.0, a, phase);
    const float gain = g.calculate_agc_gain_factor(s.data());
    ASSERT_EQ(g.get_silence_count(), n > 100 ? 500.0f : static_cast<float>(n));
    if (n <= 16) {
      EXPECT_NEAR(20.0 * std::log10(gain), g_db, 1e-3) << n;
    } else if (n <= 50) {
      const double faded = static_cast<float>(g_db * (1.0 - n * 0.02));
      EXPECT_NEAR(20.0 * std::log10(gain), faded, 1e-3) << n;
    } else {
      EXPECT_EQ(gain, 1.0f) << n;
    }
  }
}

TEST(AgcSilence, LongSilenceResetsALowLevel) {
  halvorn_agc g(1, 480);
  const double a = amplitude_for(-40.0);
  long phase = 0;
  for (int i = 0; i < 1500; ++i) {
    std::vector<float> s = sine_block(480, 1000.0, a, phase);
    g.process(s.data(), 1.0f);
  }
  ASSERT_LT(g.get_smoothed_loudness(), -35.0f);
  std::vector<float> zero(480, 0.0f);
  for (int i = 0; i < 25; ++i) g.process(zero.data(), 0.0f);  // 100 sub-blocks
  EXPECT_LT(g.get_smoothed_loudness(), -35.0f);
  g.process(zero.data(), 0.0f);
  EXPECT_EQ(g.get_smoothed_loudness(), -24.2f);
  EXPECT_EQ(g.get_silence_count(), 500.0f);
  g.process(zero.data(), 0.5f);
  EXPECT_EQ(g.get_silence_count(), 0.0f);
}

// After digital silence (-180 dB), an onset more than 40 dB louder than the
// sub-block four places earlier is followed with coefficient 0.2.
TEST(AgcLevels, OnsetAfterSilenceIsFollowedFast) {
  halvorn_agc agc(1, 480);
  std::vector<float> zero(480, 0.0f);
  for (int i = 0; i < 10; ++i) agc.process(zero.data(), 1.0f);
  ASSERT_EQ(agc.get_last_loudness(), -180.0f);
  const float before = agc.get_smoothed_loudness();
  long phase = 0;
  std::vector<float> onset = sine_block(240, 1000.0, amplitude_for(-20.0), phase);
  agc.calculate_agc_gain_factor(onset.data());
  const float level = agc.get_last_loudness();
  EXPECT_NEAR(agc.get_smoothed_loudness(), before * 0.2f + level * 0.8f, 1e-4);
}

// Speech more than 20 dB below the learnt level holds it. At or below the
// window the hold lasts, so a truly quiet talker is not boosted up to the
// window. Above it the hold lasts through a drop of 100 speech sub-blocks
// (0.25 s); then the level follows the speech down until it is no longer
// above the window, and from there on it is where a fresh gain control fed
// the same speech is: a level learnt from a burst cannot keep cutting the
// talker.
TEST(AgcLevels, HoldAboveTheWindowLastsThroughADropOnly) {
  const struct {
    double learnt, speech;
    bool held;
  } cases[] = {{-10.0, -40.0, false}, {-20.0, -50.0, false}, {5.0, -50.0, false},
               {-24.0, -50.0, true},  {-30.0, -60.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.learnt);
    halvorn_agc agc(1, 480), fresh(1, 480);
    long phase = 0;
    const double loud = amplitude_for(c.learnt);
    for (int i = 0; i < 1500; ++i) {
      std::vector<float> b = sine_block(480, 1000.0, loud, phase);
      agc.process(b.data(), 1.0f);
    }
    const float learnt = agc.get_smoothed_loudness();
    ASSERT_NEAR(learnt, c.learnt, 0.1);
    const double quiet = amplitude_for(c.speech);
    long fresh_phase = 0;
    std::vector<float> first = sine_block(480, 1000.0, quiet, fresh_phase);
    fresh.process(first.data(), 1.0f);
    for (int n = 1; n <= 400; ++n) {
      std::vector<float> s = sine_block(240, 1000.0, quiet, phase);
      std::vector<float> copy = s;
      agc.calculate_agc_gain_factor(s.data());
      fresh.calculate_agc_gain_factor(copy.data());
      if (n == 100) {
        EXPECT_NEAR(agc.get_smoothed_loudness(), learnt, 1.0);
      }
    }
    if (c.held) {
      EXPECT_NEAR(agc.get_smoothed_loudness(), learnt, 1.2);
    } else {
      EXPECT_NEAR(agc.get_smoothed_loudness(), fresh.get_smoothed_loudness(), 2.0);
    }
  }
}

// A loud talker's drops end before the hold does: each louder sub-block
// starts the 100 over, and the level stays up where the talker's loud
// sub-blocks keep it instead of falling toward the quiet ones.
TEST(AgcLevels, InterruptedDropsAboveTheWindowStayHeld) {
  halvorn_agc agc(1, 480);
  long phase = 0;
  const double loud = amplitude_for(-10.0);
  for (int i = 0; i < 1500; ++i) {
    std::vector<float> b = sine_block(480, 1000.0, loud, phase);
    agc.process(b.data(), 1.0f);
  }
  const double quiet = amplitude_for(-40.0);
  for (int n = 0; n < 20 * 91; ++n) {
    std::vector<float> s = sine_block(240, 1000.0, n % 91 == 90 ? loud : quiet, phase);
    agc.calculate_agc_gain_factor(s.data());
  }
  EXPECT_GT(agc.get_smoothed_loudness(), -15.0f);
}

// The vad threshold is compared in double precision: 0.85f is speech here.
TEST(AgcLevels, ExactlyPoint85CountsAsSpeech) {
  halvorn_agc agc(1, 480);
  long phase = 0;
  std::vector<float> b = sine_block(480, 1000.0, amplitude_for(-30.0), phase);
  const float before = agc.get_smoothed_loudness();
  agc.process(b.data(), 0.85f);
  EXPECT_NE(agc.get_smoothed_loudness(), before);
  halvorn_agc other(1, 480);
  std::vector<float> c = sine_block(480, 1000.0, amplitude_for(-30.0), phase);
  other.process(c.data(), 0.8499999f);
  EXPECT_EQ(other.get_smoothed_loudness(), before);
}

// Latency 2B + H: an impulse comes out 600 samples late at 480 and 960
// frames (B 240) and 640 late at 512 and 1024 (B 256); the first chunk is
// silent. The level is held at its start (vad 0), so the gain is 1.
class AgcLatency : public ::testing::TestWithParam<int> {};

TEST_P(AgcLatency, ImpulseComesOutLate) {
  const int frames = GetParam();
  halvorn_agc agc(2, frames);
  const int expected = (frames % 480 == 0) ? 600 : 640;
  EXPECT_EQ(agc.get_block(), frames % 480 == 0 ? 240 : 256);
  const int at = 1000;
  std::vector<float> stream;
  for (int call = 0; call * frames < 4 * frames + 2000; ++call) {
    std::vector<float> block(2 * static_cast<size_t>(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
      if (call * frames + i == at) block[i] = 0.1f;
    agc.process(block.data(), 0.5f);
    for (int i = 0; i < frames; ++i) ASSERT_EQ(block[frames + i], block[i]);
    stream.insert(stream.end(), block.begin(), block.begin() + frames);
  }
  int peak = 0;
  for (int i = 0; i < static_cast<int>(stream.size()); ++i)
    if (std::fabs(stream[i]) > std::fabs(stream[peak])) peak = i;
  EXPECT_EQ(peak - at, expected);
  // Half-overlapping Hann windows sum to 1 away from the window ends.
  EXPECT_NEAR(stream[peak], 0.1f, 0.002f);
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, AgcLatency, ::testing::Values(480, 512, 960, 1024));

TEST(AgcLatency, FirstChunkIsSilent) {
  halvorn_agc agc(1, 512);
  std::vector<float> b = voice_test::white_noise(512, 0.5f, 2);
  agc.process(b.data(), 1.0f);
  for (float v : b) EXPECT_EQ(v, 0.0f);
}

// A block of NaN, infinities or samples at the input clamp, then speech:
// the loudness values stay finite and return to a fresh gain control's.
TEST(AgcRobustness, BadBlocksLeaveTheLoudnessFinite) {
  const double a = amplitude_for(-30.0);
  for (const float bad : {NAN, INFINITY, -INFINITY, 1000.0f}) {
    SCOPED_TRACE(bad);
    halvorn_agc agc(1, 480), fresh(1, 480);
    std::vector<float> block(480, bad);
    agc.process(block.data(), 1.0f);
    for (float v : block) ASSERT_TRUE(std::isfinite(v));
    long p1 = 0, p2 = 0;
    for (int i = 0; i < 1000; ++i) {
      std::vector<float> s1 = sine_block(480, 1000.0, a, p1);
      std::vector<float> s2 = sine_block(480, 1000.0, a, p2);
      agc.process(s1.data(), 1.0f);
      fresh.process(s2.data(), 1.0f);
      ASSERT_TRUE(std::isfinite(agc.get_smoothed_loudness()));
    }
    EXPECT_NEAR(agc.get_smoothed_loudness(), fresh.get_smoothed_loudness(), 0.5);
  }
}

}  // namespace
