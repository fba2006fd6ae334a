#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "voice/support/dtln_fixtures.h"
#include "voice/halvorn_dtln_tables.h"
#include "voice/halvorn_noise_suppression_dtln.h"

namespace {

using halvorn::dtln_tables;
using halvorn::dtln_tables_in;
using voice_test::random_values;

constexpr int kFrame = 480;

// Random weights of moderate size, so every state moves and nothing
// saturates everywhere.
const std::vector<float>& random_blob() {
  static const std::vector<float> blob = [] {
    std::vector<float> b = random_values(static_cast<int>(halvorn::dtln_weight_floats), 1, 0.05f);
    return b;
  }();
  return blob;
}

const std::vector<float>& transparent_blob() {
  static const std::vector<float> blob = voice_test::transparent_dtln_blob();
  return blob;
}

// Delay of the canceller's output behind its input at a frame count.
int delay_of(int frames) { return (frames == 480 || frames == 960) ? 480 : 480 + frames; }

// Channel 0 of every output block of a mono canceller, fed `signal` in
// blocks of `frames` (the tail shorter than a block is left off), in place.
std::vector<float> run(const dtln_tables& tables, int frames, const std::vector<float>& signal) {
  halvorn_anc anc(48000, 1, frames, tables);
  std::vector<float> out;
  std::vector<float> block(frames);
  for (std::size_t start = 0; start + frames <= signal.size(); start += frames) {
    std::copy_n(signal.begin() + start, frames, block.begin());
    anc.process(block.data(), block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// A voice-like test signal: harmonics of a gliding pitch plus some noise.
std::vector<float> test_signal(int n, unsigned seed) {
  std::vector<float> noise = random_values(n, seed, 0.05f);
  std::vector<float> s(n);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double f0 = 140.0 + 40.0 * std::sin(2 * 3.14159265358979 * i / 24000.0);
    phase += 2 * 3.14159265358979 * f0 / 48000.0;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    s[i] = static_cast<float>(0.3 * v) + noise[i];
  }
  return s;
}

TEST(NoiseSuppressionDtln, zero_frame_gives_exactly_zero_while_the_states_advance) {
  const dtln_tables t = dtln_tables_in(random_blob().data());
  const std::vector<float> first = random_values(kFrame, 2), second = random_values(kFrame, 3);
  dtln_model a(48000, t), b(48000, t);
  std::vector<float> frame = first;
  a.process(frame.data(), frame.data());
  frame = first;
  b.process(frame.data(), frame.data());

  std::vector<float> zeros(kFrame, 0.0f), out(kFrame, 1.0f);
  a.process(zeros.data(), out.data());
  for (int i = 0; i < kFrame; ++i) {
    ASSERT_EQ(out[i], 0.0f) << i;
    ASSERT_FALSE(std::signbit(out[i])) << i;
  }

  std::vector<float> after_zero = second, direct = second;
  a.process(after_zero.data(), after_zero.data());
  b.process(direct.data(), direct.data());
  EXPECT_NE(after_zero, direct) << "the zero frame left the LSTM states where they were";
}

TEST(NoiseSuppressionDtln, first_call_at_480_frames) {
  const dtln_tables t = dtln_tables_in(random_blob().data());
  halvorn_anc anc(48000, 1, 480, t);
  const std::vector<float> in = random_values(kFrame, 4);
  std::vector<float> out(kFrame, 7.0f);
  std::vector<float> block = in;
  anc.process(block.data(), out.data());
  EXPECT_EQ(block, in) << "input changed by an out-of-place call";
  for (int i = 0; i < 240; ++i) ASSERT_EQ(out[i], 0.0f) << i;

  // The rest is the model's answer to 240 zeros and the first 240 new
  // samples, after it has seen the zero previous frame.
  dtln_model model(48000, t);
  std::vector<float> zeros(kFrame, 0.0f), middle(kFrame, 0.0f);
  model.process(zeros.data(), zeros.data());
  std::copy_n(in.begin(), 240, middle.begin() + 240);
  model.process(middle.data(), middle.data());
  for (int i = 0; i < 240; ++i) ASSERT_EQ(out[240 + i], middle[i]) << i;
}

TEST(NoiseSuppressionDtln, first_call_at_512_frames_leaves_out_unchanged) {
  const dtln_tables t = dtln_tables_in(random_blob().data());
  for (const int frames : {512, 1024}) {
    SCOPED_TRACE(frames);
    halvorn_anc anc(48000, 1, frames, t);
    std::vector<float> in = random_values(frames, 5);
    std::vector<float> out(frames, 7.0f);
    anc.process(in.data(), out.data());
    EXPECT_EQ(out, std::vector<float>(frames, 7.0f));
    // Every later call delivers a block.
    for (int call = 0; call < 5; ++call) {
      in = random_values(frames, 6 + call);
      anc.process(in.data(), out.data());
      EXPECT_EQ(std::count(out.begin(), out.end(), 7.0f), 0) << "call " << call + 2;
    }
  }
}

// Whole blocks, double blocks and both queued counts give the same stream,
// only shifted by their latency; so do odd counts inside the supported
// range, which would show a queue running dry or overflowing.
TEST(NoiseSuppressionDtln, block_strategies_agree) {
  const dtln_tables t = dtln_tables_in(random_blob().data());
  const std::vector<float> signal = test_signal(48000, 8);
  const std::vector<float> reference = run(t, 480, signal);
  for (const int frames : {512, 960, 1024, 481, 700, 1023}) {
    SCOPED_TRACE(frames);
    const std::vector<float> out = run(t, frames, signal);
    const int shift = delay_of(frames) - delay_of(480);
    const int first = (frames == 960) ? 0 : frames;  // a queued first call passes its input
    for (std::size_t i = first; i < out.size(); ++i) {
      ASSERT_EQ(out[i], reference[i - shift]) << "sample " << i;
    }
  }
}

// Weights that reconstruct the input check the framing, both transforms,
// the queues and both stages' data paths without trained weights.
TEST(NoiseSuppressionDtln, transparent_weights_delay_the_input) {
  const dtln_tables t = dtln_tables_in(transparent_blob().data());
  const std::vector<float> signal = test_signal(3 * 48000, 9);
  float peak = 0;
  for (float v : signal) peak = std::max(peak, std::abs(v));
  for (const int frames : {480, 512, 960, 1024}) {
    SCOPED_TRACE(frames);
    const std::vector<float> out = run(t, frames, signal);
    const int d = delay_of(frames);
    double worst = 0;
    for (std::size_t i = d; i < out.size(); ++i) {
      worst = std::max(worst, double(std::abs(out[i] - signal[i - d])));
    }
    // Float rounding through the transforms and the 480-term sums: about
    // 2e-6 of the peak measured.
    EXPECT_LT(worst, 1e-5 * peak) << "worst " << worst;
    RecordProperty("worst_error_" + std::to_string(frames),
                   (std::ostringstream() << worst / peak).str());
    if (frames == 480) {
      for (int i = 0; i < 240; ++i) ASSERT_EQ(out[i], 0.0f);
    }
  }
}

TEST(NoiseSuppressionDtln, two_channels_copy_channel_0) {
  const dtln_tables t = dtln_tables_in(random_blob().data());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const int frames : {480, 512, 960, 1024}) {
    SCOPED_TRACE(frames);
    halvorn_anc stereo(48000, 2, frames, t);
    halvorn_anc mono(48000, 1, frames, t);
    for (int call = 0; call < 6; ++call) {
      std::vector<float> block = random_values(2 * frames, 20 + call);
      // Channel 1 of the input is not read.
      std::fill(block.begin() + frames, block.end(), nan);
      std::vector<float> alone(block.begin(), block.begin() + frames);
      stereo.process(block.data(), block.data());
      mono.process(alone.data(), alone.data());
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(block[frames + i], block[i]) << "call " << call << " sample " << i;
        ASSERT_EQ(block[i], alone[i]) << "call " << call << " sample " << i;
      }
    }
  }
}

// The decoder is the last stage, with no bias and nothing after it but the
// plain overlap-add, so the sign of its weights is the sign of the output:
// weights that turn the voice upside down are mended by negating the
// decoder alone (tools/anc_training/polarity.py), and nothing else changes.
TEST(NoiseSuppressionDtln, negated_decoder_negates_the_output_exactly) {
  std::vector<float> negated = random_blob();
  for (long i = halvorn::dtln_table_offset(halvorn::dtln_table_count - 1);
       i < halvorn::dtln_weight_floats; ++i) {
    negated[i] = -negated[i];
  }
  const std::vector<float> signal = test_signal(48000, 10);
  const std::vector<float> out = run(dtln_tables_in(random_blob().data()), 480, signal);
  const std::vector<float> flipped = run(dtln_tables_in(negated.data()), 480, signal);
  ASSERT_EQ(out.size(), flipped.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(flipped[i], -out[i]) << "sample " << i;
}

TEST(NoiseSuppressionDtln, refuses_frame_counts_the_queues_cannot_carry) {
  const dtln_tables t = dtln_tables_in(transparent_blob().data());
  for (const int frames : {0, -480, 1, 479, 1025, 2048}) {
    EXPECT_THROW(halvorn_anc(48000, 1, frames, t), std::invalid_argument) << frames;
  }
  EXPECT_THROW(halvorn_anc(48000, 0, 480, t), std::invalid_argument);
  EXPECT_NO_THROW(halvorn_anc(48000, 2, 480, t));
  EXPECT_NO_THROW(halvorn_anc(48000, 1, 1024, t));
}

TEST(NoiseSuppressionDtln, builtin_weights_are_linked_aligned_and_finite) {
  const dtln_tables& t = halvorn::builtin_dtln_tables();
  EXPECT_EQ(t.lstm_weights_48k, halvorn::halvorn_anc_weights);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(halvorn::halvorn_anc_weights) % 64, 0u);
  EXPECT_EQ(t.conv1d_1_weights_48k + 256 * 480,
            halvorn::halvorn_anc_weights + halvorn::dtln_weight_floats);
  long bad = 0;
  for (long i = 0; i < halvorn::dtln_weight_floats; ++i) {
    bad += !std::isfinite(halvorn::halvorn_anc_weights[i]);
  }
  EXPECT_EQ(bad, 0);
  halvorn_anc anc(48000, 1, 480);
  std::vector<float> silence(480, 0.0f);
  for (int call = 0; call < 3; ++call) {
    anc.process(silence.data(), silence.data());
    for (float v : silence) ASSERT_EQ(v, 0.0f);
  }
}

std::vector<float> read_f32(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), v.size() * sizeof(float), reinterpret_cast<char*>(v.data()));
  return v;
}

// The training model's output for the committed weights on recorded input
// (48 kHz mono float32, the same framing and 480-sample delay), several
// seconds with the states carried.
TEST(NoiseSuppressionDtlnParity, matches_the_training_model) {
  const std::string dir = HALVORN_VOICE_TEST_DATA;
  const std::vector<float> input = read_f32(dir + "/anc_parity_input.f32");
  const std::vector<float> expected = read_f32(dir + "/anc_parity_expected.f32");
  ASSERT_FALSE(input.empty() || expected.empty())
      << "parity vectors missing or empty: tests/voice/data/anc_parity_input.f32 and "
         "anc_parity_expected.f32 come with the trained weights";
  ASSERT_EQ(input.size(), expected.size());
  const std::vector<float> out = run(halvorn::builtin_dtln_tables(), 480, input);
  ASSERT_GE(out.size(), 480u * 100) << "parity vectors shorter than a second";
  float peak = 0;
  for (float v : input) peak = std::max(peak, std::abs(v));
  double worst = 0;
  std::size_t where = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double e = std::abs(double(out[i]) - expected[i]);
    if (e > worst) worst = e, where = i;
  }
  EXPECT_LE(worst, 1e-4 * peak) << "worst difference " << worst << " at sample " << where
                                << ", input peak " << peak;
}

}  // namespace
