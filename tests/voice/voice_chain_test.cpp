// The talker's input chain through the C interface: which stages run for
// which controls, what each channel carries, and bounded input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "voice/support/speech.h"
#include "voice/support/voice_call.h"

namespace {

using voice_test::voice_call;

std::vector<float> speech_or_noise(size_t n) {
  std::vector<float> v = voice_test::speech();
  if (v.empty()) v = voice_test::white_noise(static_cast<int>(n), 0.1f, 3);
  while (v.size() < n) v.insert(v.end(), v.begin(), v.end());
  v.resize(n);
  return v;
}

// Mended: two talkers at -3e38 overflowed the listener's mix to -inf, the
// limiter made it NaN, and the block was answered HVN_ERROR_NONE. Input is
// bounded at 1000: the mix stays finite.
TEST(VoiceChain, HugeInputFromTwoTalkersGivesFiniteOutput) {
  voice_call call(48000, 1, 2);
  std::vector<float> huge(480, -3e38f), out;
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(call.period({huge.data(), huge.data()}, out), HVN_ERROR_NONE);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
  // The same through the double interface.
  std::vector<double> huge_d(480, -1e300);
  ASSERT_EQ(hvn_input_audio_double(call.handle(), 1, 1, huge_d.data(), 480), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_input_audio_double(call.handle(), 1, 2, huge_d.data(), 480), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_output_audio_float(call.handle(), 1, call.listener(), out.data()), HVN_ERROR_NONE);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

// Which controls change the voice: none of the voice controls is a plain
// pass-through any more, each produces its own output, and a stereo talker
// with a stage on sends the processed voice on both channels.
TEST(VoiceChain, ControlsSwitchTheStages) {
  const std::vector<float> in = speech_or_noise(48000 * 2);
  voice_call plain;
  const std::vector<float> reference = plain.run(in);
  const struct {
    const char* what;
    int anc, agc, eq;
  } cases[] = {{"noise cancellation", 1, 0, 0}, {"gain control", 0, 1, 0}, {"equaliser", 0, 0, 1},
               {"all three", 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    voice_call call;
    ASSERT_EQ(call.set(1, HVN_CONTROL_ANC_ENABLE, c.anc), HVN_ERROR_NONE);
    ASSERT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, c.agc), HVN_ERROR_NONE);
    ASSERT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, c.eq), HVN_ERROR_NONE);
    const std::vector<float> out = call.run(in);
    double diff = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i]));
      diff += std::fabs(out[i] - reference[i]);
    }
    EXPECT_GT(diff, 1.0);
  }
}

// Stereo talker, stage on: both channels the processed mono voice. Only its
// 3D control: channel 1 the right input. A stereo listener with 3D off hears
// channel 0 on the left and channel 1 on the right.
TEST(VoiceChain, StereoTalkerChannels) {
  hvn_error_code result = HVN_ERROR_NONE;
  hvn_handle h = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, 1, 1, "talker", {48000, 2, HVN_PARTICIPANT_SOURCE_ONLY}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, 1, 2, "listener", {48000, 2, HVN_PARTICIPANT_LISTENER_ONLY}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_AUTO_EQ_ENABLE, 1), HVN_ERROR_NONE);
  const std::vector<float> left = speech_or_noise(48000);
  std::vector<float> block(960), out(960);
  bool nonzero = false;
  for (size_t i = 0; i + 480 <= left.size(); i += 480) {
    for (int k = 0; k < 480; ++k) {
      block[k] = left[i + k];
      block[480 + k] = 0.25f * left[i + k] + 0.01f;
    }
    ASSERT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 480), HVN_ERROR_NONE);
    ASSERT_EQ(hvn_output_audio_float(h, 1, 2, out.data()), HVN_ERROR_NONE);
    for (int k = 0; k < 480; ++k) {
      ASSERT_EQ(out[k], out[480 + k]) << k;
      nonzero |= out[k] != 0.0f;
    }
  }
  EXPECT_TRUE(nonzero);
  hvn_destroy_library(h);
}

// A block of NaN, of infinities or at the clamp, then speech, with every
// stage on: the talker's level comes back to a fresh talker's (within 3 dB
// per 100 ms of speech) within 5 s. Prints how long it takes.
TEST(VoiceChain, BadBlockThenSpeechRecovers) {
  const std::vector<float> speech = speech_or_noise(48000 * 8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {nan, inf, -inf, 1000.0f, -3e38f}) {
    SCOPED_TRACE(bad);
    voice_call hit, fresh;
    for (voice_call* c : {&hit, &fresh}) {
      ASSERT_EQ(c->set(1, HVN_CONTROL_ANC_ENABLE, 1), HVN_ERROR_NONE);
      ASSERT_EQ(c->set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
      ASSERT_EQ(c->set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 1), HVN_ERROR_NONE);
    }
    std::vector<float> bad_block(480, bad), silent(480, 0.0f), out;
    for (int i = 0; i < 480; i += 2) bad_block[i] = -bad;
    ASSERT_EQ(hit.period({bad_block.data()}, out), HVN_ERROR_NONE);
    ASSERT_EQ(fresh.period({silent.data()}, out), HVN_ERROR_NONE);
    const std::vector<float> a = hit.run(speech);
    const std::vector<float> b = fresh.run(speech);
    for (float v : a) ASSERT_TRUE(std::isfinite(v));
    // The last 100 ms window whose levels differ by more than 3 dB.
    const int window = 4800;
    double last_bad = 0.0;
    for (size_t i = 0; i + window <= a.size(); i += window) {
      const double la = voice_test::rms_db(a.data() + i, window);
      const double lb = voice_test::rms_db(b.data() + i, window);
      if (lb < -60.0) continue;  // a pause
      if (std::fabs(la - lb) > 3.0) last_bad = (i + window) / 48000.0;
    }
    std::printf("after a block of %g: level within 3 dB of a fresh talker's from %.1f s on\n",
                bad, last_bad);
    EXPECT_LE(last_bad, 5.0);
  }
}

}  // namespace
