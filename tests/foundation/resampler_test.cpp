#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_resampler.h"

namespace {

struct rate_pair {
  int in_rate;
  int out_rate;
  int out_frames;
  int in_frames;
};

const rate_pair kEnginePairs[] = {
    {16000, 48000, 480, 160},  {8000, 48000, 480, 80},    {24000, 48000, 480, 240},
    {32000, 48000, 480, 320},  {44100, 48000, 480, 441},  {48000, 8000, 80, 480},
    {48000, 16000, 160, 480},  {48000, 24000, 256, 512},  {48000, 32000, 640, 960},
    {48000, 16000, 341, 1023}, {48000, 32000, 683, 1024}, {32000, 48000, 1024, 682},
};

// Runs `blocks` consecutive blocks of a mono signal through a resampler and
// returns the concatenated output.
template <typename Signal>
std::vector<float> run_mono(halvorn_resampler& r, int blocks, Signal signal) {
  std::vector<float> in(r.get_in_frames()), out(r.get_out_frames()), all;
  long t = 0;
  for (int b = 0; b < blocks; ++b) {
    for (auto& x : in) x = signal(t++);
    r.process(in.data(), out.data());
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

// Amplitude of the component at `hz` in samples [from, to) at `rate`.
double amplitude_at(const std::vector<float>& y, int from, int to, double hz, double rate) {
  double c = 0, s = 0;
  for (int i = from; i < to; ++i) {
    c += y[i] * std::cos(2 * M_PI * hz * i / rate);
    s += y[i] * std::sin(2 * M_PI * hz * i / rate);
  }
  return 2.0 * std::hypot(c, s) / (to - from);
}

TEST(Resampler, InputFramesForEveryEnginePair) {
  for (const auto& p : kEnginePairs) {
    halvorn_resampler r(p.in_rate, p.out_rate, 2, p.out_frames);
    EXPECT_EQ(r.get_in_frames(), p.in_frames) << p.in_rate << "->" << p.out_rate;
    EXPECT_EQ(r.get_out_frames(), p.out_frames);
  }
}

// The constant settles at the gain 0.98 for every pair, exact block ratio or
// not: each phase has unity DC gain before the 0.98.
TEST(Resampler, ConstantInputSettlesAtTheGain) {
  for (const auto& p : kEnginePairs) {
    halvorn_resampler r(p.in_rate, p.out_rate, 1, p.out_frames);
    const int blocks = 2 + 512 / p.in_frames;
    const auto y = run_mono(r, blocks, [](long) { return 1.0f; });
    const auto last = y.end() - p.out_frames;
    for (auto it = last; it != y.end(); ++it) {
      ASSERT_NEAR(*it, 0.98f, 2e-5f) << p.in_rate << "->" << p.out_rate;
    }
    EXPECT_EQ(y[0], 0.0f);  // preceded by silence
  }
}

// An impulse as the first input sample comes out centred 128 input samples
// later, symmetric around that point, with the pass-band gain.
TEST(Resampler, ImpulseIsDelayedBy128InputSamples) {
  struct impulse_case {
    int in_rate, out_rate, out_frames, centre;
  };
  const impulse_case cases[] = {
      {16000, 48000, 480, 384}, {8000, 48000, 960, 768}, {24000, 48000, 480, 256},
      {32000, 48000, 480, 192}, {48000, 24000, 256, 64}, {48000, 48000, 480, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + "->" + std::to_string(c.out_rate));
    halvorn_resampler r(c.in_rate, c.out_rate, 1, c.out_frames);
    const auto y = run_mono(r, 3, [](long t) { return t == 0 ? 1.0f : 0.0f; });
    const auto peak = std::max_element(y.begin(), y.end()) - y.begin();
    EXPECT_EQ(peak, c.centre);
    for (int d = 1; d < 60; ++d) EXPECT_NEAR(y[c.centre - d], y[c.centre + d], 1e-6f) << d;
    double sum = 0;
    for (float v : y) sum += v;
    // Every output sample carries 0.98 of the input's DC level.
    EXPECT_NEAR(sum, 0.98 * c.out_rate / c.in_rate, 1e-3);
  }
}

TEST(Resampler, InPlaceEqualsOutOfPlace) {
  for (const auto& p : {kEnginePairs[0], kEnginePairs[6]}) {
    halvorn_resampler separate(p.in_rate, p.out_rate, 2, p.out_frames);
    halvorn_resampler in_place(p.in_rate, p.out_rate, 2, p.out_frames);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const int span = 2 * std::max(p.in_frames, p.out_frames);
    for (int b = 0; b < 4; ++b) {
      std::vector<float> in(2 * p.in_frames);
      for (auto& x : in) x = d(rng);
      std::vector<float> out(2 * p.out_frames);
      separate.process(in.data(), out.data());
      std::vector<float> shared(span, 0.0f);
      std::copy(in.begin(), in.end(), shared.begin());
      in_place.process(shared.data(), shared.data());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), shared.begin())) << "block " << b;
    }
  }
}

// Pass band at 0.98; a tone above the new Nyquist frequency does not fold
// back into the output, and upsampling leaves no images.
TEST(Resampler, PassesThePassBandAndRejectsAliases) {
  struct tone_case {
    int in_rate, out_rate, out_frames;
    double tone_hz, probe_hz, want;
  };
  const tone_case cases[] = {
      {48000, 16000, 480, 1000, 1000, 0.98},  {48000, 16000, 480, 7000, 7000, 0.98},
      {48000, 16000, 480, 10000, 6000, 0.0},  {48000, 16000, 480, 12000, 4000, 0.0},
      {48000, 8000, 80, 5000, 3000, 0.0},     {16000, 48000, 480, 1000, 1000, 0.98},
      {16000, 48000, 480, 1000, 15000, 0.0},  {16000, 48000, 480, 1000, 17000, 0.0},
      {16000, 48000, 480, 7000, 9000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + "->" + std::to_string(c.out_rate) + " tone " +
                 std::to_string(c.tone_hz) + " probe " + std::to_string(c.probe_hz));
    halvorn_resampler r(c.in_rate, c.out_rate, 1, c.out_frames);
    const double in_rate = c.in_rate;
    const auto y = run_mono(r, 12, [&](long t) {
      return static_cast<float>(std::sin(2 * M_PI * c.tone_hz * t / in_rate));
    });
    const int from = 4 * c.out_frames;
    const double a = amplitude_at(y, from, static_cast<int>(y.size()), c.probe_hz, c.out_rate);
    if (c.want > 0) {
      EXPECT_NEAR(a, c.want, 0.01);
    } else {
      EXPECT_LT(a, 1e-3);  // below -60 dB
    }
  }
}

// 683 frames at 32 kHz: the blocks convert at their own ratio, so a
// continuous tone stays continuous across block boundaries.
TEST(Resampler, InexactBlockRatioKeepsEveryBlockContinuous) {
  struct inexact_case {
    int in_rate, out_rate, out_frames;
  };
  for (const auto& c : {inexact_case{48000, 32000, 683}, inexact_case{32000, 48000, 1024}}) {
    halvorn_resampler r(c.in_rate, c.out_rate, 1, c.out_frames);
    const double step = double(r.get_in_frames()) / r.get_out_frames();
    const double hz = 440.0;
    const double in_rate = c.in_rate;
    const auto y = run_mono(r, 8, [&](long t) {
      return static_cast<float>(std::sin(2 * M_PI * hz * t / in_rate));
    });
    for (size_t j = 2 * c.out_frames; j < y.size(); ++j) {
      const double input_time = j * step - 128.0;
      const double want = 0.98 * std::sin(2 * M_PI * hz * input_time / in_rate);
      ASSERT_NEAR(y[j], want, 1e-4) << c.in_rate << "->" << c.out_rate << " sample " << j;
    }
  }
}

// out_frames x in_rate is formed in 64 bits: 48000 x 50000 does not fit in
// 32 bits.
TEST(Resampler, FrameProductDoesNotOverflow) {
  EXPECT_EQ(halvorn_resampler(48000, 48000, 1, 50000).get_in_frames(), 50000);
  EXPECT_EQ(halvorn_resampler(96000, 48000, 1, 30000).get_in_frames(), 60000);
}

TEST(Resampler, RefusesConfigurationsWithoutAnInputFrame) {
  EXPECT_THROW(halvorn_resampler(0, 48000, 1, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_resampler(16000, -48000, 1, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_resampler(16000, 48000, 0, 480), std::invalid_argument);
  EXPECT_THROW(halvorn_resampler(16000, 48000, 1, 0), std::invalid_argument);
  EXPECT_THROW(halvorn_resampler(8000, 48000, 1, 1), std::invalid_argument);
}

}  // namespace
