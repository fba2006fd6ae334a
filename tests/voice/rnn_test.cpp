#include "voice/halvorn_rnn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "voice/support/speech.h"

namespace {

constexpr int kFrame = halvorn_rnn::kFrame;
constexpr float kSentinel = 7.0f;

// A speech-like test signal: the recorded voice, or noise when it is missing.
std::vector<float> test_signal(int n) {
  std::vector<float> v = voice_test::speech();
  if (v.empty()) v = voice_test::white_noise(n, 0.3f, 5);
  while (static_cast<int>(v.size()) < n) v.insert(v.end(), v.begin(), v.end());
  v.resize(static_cast<size_t>(n));
  return v;
}

// The stream run frame by frame at 480: every denoised sample and every
// frame's probability.
struct reference_run {
  std::vector<float> out;
  std::vector<float> vad;
};

reference_run run_reference(const std::vector<float>& signal, int frames) {
  halvorn_rnn rnn(kFrame, 1);
  reference_run r;
  r.out.resize(signal.size());
  for (int f = 0; f < frames; ++f) {
    std::vector<float> block(signal.begin() + f * kFrame, signal.begin() + (f + 1) * kFrame);
    r.vad.push_back(rnn.process(block.data(), r.out.data() + f * kFrame));
  }
  return r;
}

class RnnFraming : public ::testing::TestWithParam<int> {};

// Every frame count gives the 480-frame stream: at once for 480 and 960, one
// block late for the others; the probability is the largest of the frames
// run in the call, and channel 1 follows channel 0 as the adapter says.
TEST_P(RnnFraming, MatchesTheFrameByFrameStream) {
  const int frames = GetParam();
  const int calls = 40;
  const int total_frames = calls * frames / kFrame + 1;
  const std::vector<float> signal = test_signal(total_frames * kFrame);
  const reference_run ref = run_reference(signal, total_frames);
  const bool queued = frames % kFrame != 0;

  halvorn_rnn rnn(frames, 2);
  int frames_done = 0;
  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE(call);
    std::vector<float> in(2 * static_cast<size_t>(frames));
    std::copy(signal.begin() + call * frames, signal.begin() + (call + 1) * frames, in.begin());
    std::fill(in.begin() + frames, in.end(), -3.0f);
    std::vector<float> out(in.size(), kSentinel);
    const float vad = rnn.process(in.data(), out.data());

    const int frames_now = (call + 1) * frames / kFrame;
    float expected_vad = 0.0f;
    for (int f = frames_done; f < frames_now; ++f) expected_vad = std::max(expected_vad, ref.vad[f]);
    frames_done = frames_now;
    EXPECT_EQ(vad, expected_vad);
    EXPECT_GE(vad, 0.0f);

    for (int i = 0; i < frames; ++i) ASSERT_EQ(in[frames + i], in[i]) << i;
    if (queued && call == 0) {
      for (float v : out) ASSERT_EQ(v, kSentinel);
      continue;
    }
    const int start = queued ? (call - 1) * frames : call * frames;
    for (int i = 0; i < frames; ++i) ASSERT_EQ(out[i], ref.out[start + i]) << i;
    for (int i = 0; i < frames; ++i)
      ASSERT_EQ(out[frames + i], queued ? out[i] : kSentinel) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, RnnFraming, ::testing::Values(480, 512, 960, 1024));

// 15 blocks of 512 are 16 frames: every fifteenth call runs two.
TEST(RnnFramingCount, EveryFifteenth512BlockRunsTwoFrames) {
  int done = 0;
  for (int call = 1; call <= 45; ++call) {
    const int now = call * 512 / kFrame;
    EXPECT_EQ(now - done, call % 15 == 0 ? 2 : 1) << call;
    done = now;
  }
}

// At 960 the larger of the two frames' probabilities is returned, whichever
// frame it comes from.
TEST(RnnFramingCount, NineSixtyReturnsTheLargerProbability) {
  const std::vector<float> signal = test_signal(200 * kFrame);
  const reference_run ref = run_reference(signal, 200);
  halvorn_rnn rnn(960, 1);
  int first_larger = 0;
  int second_larger = 0;
  for (int call = 0; call < 100; ++call) {
    std::vector<float> block(signal.begin() + call * 960, signal.begin() + (call + 1) * 960);
    const float vad = rnn.process(block.data(), block.data());
    const float a = ref.vad[2 * call];
    const float b = ref.vad[2 * call + 1];
    EXPECT_EQ(vad, std::max(a, b)) << call;
    first_larger += a > b;
    second_larger += b > a;
  }
  EXPECT_GT(first_larger, 0);
  EXPECT_GT(second_larger, 0);
}

TEST(RnnPitch, PeriodsConvertToHertz) {
  EXPECT_EQ(halvorn_rnn::pitch_of_period(96), 500);
  EXPECT_EQ(halvorn_rnn::pitch_of_period(768), 62);  // 62.5 truncated
  EXPECT_EQ(halvorn_rnn::pitch_of_period(60), 800);
  EXPECT_EQ(halvorn_rnn::pitch_of_period(0), 0);
}

// Before any frame the period is 0: the pitch is 0, not a division by zero.
TEST(RnnPitch, NoFrameYetGivesZero) {
  halvorn_rnn rnn(480, 1);
  EXPECT_EQ(rnn.get_pitch_period(), 0);
  EXPECT_EQ(rnn.get_pitch(), 0);
}

// A pulse train every 96 samples is a 500 Hz voice.
TEST(RnnPitch, PulseTrainGivesItsPeriod) {
  halvorn_rnn rnn(480, 1);
  std::vector<float> block(kFrame);
  long n = 0;
  for (int f = 0; f < 50; ++f) {
    for (float& x : block) x = (n++ % 96 == 0) ? 0.5f : 0.0f;
    rnn.process(block.data(), block.data());
  }
  EXPECT_EQ(rnn.get_pitch_period(), 96);
  EXPECT_EQ(rnn.get_pitch(), 500);
}

// NaN, infinities or samples at the input clamp never reach the network's
// memory: the state stays finite and speech afterwards is denoised as by a
// fresh adapter within a few seconds.
TEST(RnnRobustness, BadBlocksLeaveTheStateFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> speech = test_signal(300 * kFrame);
  for (const float bad : {nan, inf, -inf, 1000.0f, -1000.0f}) {
    SCOPED_TRACE(bad);
    halvorn_rnn rnn(512, 1);
    std::vector<float> block(512, bad);
    for (int i = 1; i < 512; i += 2) block[i] = -bad;
    for (int i = 0; i < 3; ++i) {
      std::vector<float> copy = block;
      const float vad = rnn.process(copy.data(), copy.data());
      EXPECT_TRUE(vad >= 0.0f && vad <= 1.0f);
    }
    EXPECT_TRUE(rnn.state_is_finite());
    for (int i = 0; i + 512 <= static_cast<int>(speech.size()); i += 512) {
      std::vector<float> copy(speech.begin() + i, speech.begin() + i + 512);
      const float vad = rnn.process(copy.data(), copy.data());
      ASSERT_TRUE(vad >= 0.0f && vad <= 1.0f);
      for (float v : copy) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_TRUE(rnn.state_is_finite());
  }
}

}  // namespace
