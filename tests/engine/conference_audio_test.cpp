// Audio from talkers to listeners through the C interface, in every sample
// type, layout and rate pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/support/audio_host.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::Contains;

namespace {

constexpr float kMono = 0.70710677f;
constexpr int kLimiterDelay = 9;  // samples at 48 kHz
constexpr sample_type kTypes[] = {sample_type::short_samples, sample_type::float_samples,
                                  sample_type::double_samples};

// One room with a talker (id 1) and a listener-only participant (id 2) whose
// input rate, which it never uses, is the output rate.
struct conference {
  conference(hvn_library_configuration configuration, hvn_participant_configuration talker)
      : lib(nullptr, configuration), h(lib.handle()), host((init(configuration, talker), h), 1) {}

  void init(hvn_library_configuration configuration, hvn_participant_configuration talker) {
    EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
    EXPECT_EQ(hvn_create_room(lib.handle(), 1), HVN_ERROR_NONE);
    talker_added = hvn_add_participant(lib.handle(), 1, 1, "talker", talker);
    EXPECT_EQ(hvn_add_participant(lib.handle(), 1, 2, "listener",
                                  {configuration.output_sampling_rate, 1,
                                   HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
  }
  void set(int id, hvn_audio_control control, int value) {
    ASSERT_EQ(hvn_set_participant_state(h, 1, id, control, value), HVN_ERROR_NONE);
  }

  library lib;
  hvn_handle h;
  hvn_error_code talker_added = HVN_ERROR_NONE;
  audio_host host;
};

// What the engine reads from a host sample: 16-bit planar blocks are scaled
// by exactly 2^-15, interleaved ones by 3.0518e-5.
float as_read(float x, sample_type type, bool interleaved_stereo) {
  if (type != sample_type::short_samples) return x;
  const float q = std::fmax(-32768.0f, std::fmin(32767.0f, std::nearbyint(x * 32768.0f)));
  return interleaved_stereo ? q * 3.0518e-5f : q / 32768.0f;
}

double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace

// A tone from one talker reaches the listener sample for sample: delayed by
// the limiter's look-ahead, mono talkers at 0.7071 into both ears, stereo
// talkers side by side, a mono output summed at 0.7071.
TEST(ConferenceAudioTest, ToneReachesTheListenerInEveryTypeAndLayout) {
  const struct {
    const char* layout;
    int output_channels;
    bool interleaved;
  } layouts[] = {{"mono", 1, false}, {"stereo planar", 2, false}, {"stereo interleaved", 2, true}};
  for (const auto& l : layouts) {
    for (int talker_channels : {1, 2}) {
      for (sample_type type : kTypes) {
        SCOPED_TRACE(std::string(l.layout) + ", talker channels " +
                     std::to_string(talker_channels) + ", " + to_string(type));
        conference c({48000, 480, l.output_channels, l.interleaved, 1},
                     {48000, talker_channels, HVN_PARTICIPANT_REGULAR});
        tone left(1000.0, 0.5, 48000), right(1500.0, 0.25, 48000);
        const bool interleaved_in = talker_channels == 2 && l.interleaved;
        std::vector<float> block(2 * 480), out;
        std::vector<std::vector<float>> expected(2), heard(2);
        for (int period = 0; period < 6; ++period) {
          left.next(block.data(), 480);
          right.next(block.data() + 480, 480);
          ASSERT_EQ(c.host.push(1, type, block, talker_channels, 480), HVN_ERROR_NONE);
          ASSERT_EQ(c.host.pull(2, type, out), HVN_ERROR_NONE);
          for (int i = 0; i < 480; ++i) {
            const float a = as_read(block[i], type, interleaved_in);
            const float b = as_read(block[480 + i], type, interleaved_in);
            float mix_l = talker_channels == 1 ? a * kMono : a;
            float mix_r = talker_channels == 1 ? a * kMono : b;
            if (l.output_channels == 1) mix_l = (mix_l + mix_r) * kMono;
            expected[0].push_back(mix_l);
            expected[1].push_back(mix_r);
          }
          for (int ch = 0; ch < l.output_channels; ++ch)
            heard[ch].insert(heard[ch].end(), out.begin() + ch * 480, out.begin() + (ch + 1) * 480);
        }
        const float tolerance = type == sample_type::short_samples ? 2.5f / 32768.0f : 1e-6f;
        for (int ch = 0; ch < l.output_channels; ++ch) {
          for (size_t i = 0; i < heard[ch].size(); ++i) {
            const float want = i < kLimiterDelay ? 0.0f : expected[ch][i - kLimiterDelay];
            ASSERT_NEAR(heard[ch][i], want, tolerance) << "channel " << ch << " sample " << i;
          }
        }
      }
    }
  }
}

TEST(ConferenceAudioTest, NothingQueuedGivesSilenceAndNoInputAudio) {
  for (sample_type type : kTypes) {
    SCOPED_TRACE(to_string(type));
    conference c({16000, 160, 2, true, 1}, {16000, 1, HVN_PARTICIPANT_REGULAR});
    log_capture log(HVN_LOG_DEBUG);
    std::vector<float> out;
    EXPECT_EQ(c.host.pull(2, type, out), HVN_ERROR_NO_INPUT_AUDIO);
    ASSERT_EQ(out.size(), 320u);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_THAT(log.messages(HVN_LOG_DEBUG),
                Contains("There was no input audio for this participant 2 to process"));
  }
}

// Who hears whom and how loud: the listener under test against a plain
// listener (id 3) in the same room, both hearing the same talker.
TEST(ConferenceAudioTest, WhisperSidebarMasterGainAndBypass) {
  const struct {
    const char* what;
    int output_rate;
    int talker_whisper, talker_sidebar, listener_whisper, listener_sidebar;
    int master_gain, bypass;
    double gain;  // negative: nothing is queued for the listener
  } cases[] = {
      {"main room", 48000, 0, 0, 0, 0, 100, 0, 1.0},
      {"listener whispering", 48000, 0, 0, 3, 0, 100, 0, 0.25},
      {"listener in a sidebar", 48000, 0, 0, 0, 2, 100, 0, -1.0},
      {"same whisper room", 48000, 3, 0, 3, 7, 100, 0, 1.0},
      {"talker whispering", 48000, 3, 0, 0, 0, 100, 0, -1.0},
      {"same sidebar", 48000, 0, 2, 5, 2, 100, 0, 1.0},
      {"master gain 50", 48000, 0, 0, 0, 0, 50, 0, 0.5},
      {"master gain 50 at 16 kHz", 16000, 0, 0, 0, 0, 50, 0, 0.5},
      {"master gain 0", 48000, 0, 0, 0, 0, 0, 0, 0.0},
      {"bypass skips the master gain", 48000, 0, 0, 0, 0, 50, 1, 1.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int frames = k.output_rate / 100;
    conference c({k.output_rate, frames, 2, false, 1}, {48000, 1, HVN_PARTICIPANT_REGULAR});
    ASSERT_EQ(hvn_add_participant(c.h, 1, 3, "plain",
                                  {k.output_rate, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
    c.set(1, HVN_CONTROL_WHISPER_ROOM, k.talker_whisper);
    c.set(1, HVN_CONTROL_SIDEBAR_ROOM, k.talker_sidebar);
    c.set(2, HVN_CONTROL_WHISPER_ROOM, k.listener_whisper);
    c.set(2, HVN_CONTROL_SIDEBAR_ROOM, k.listener_sidebar);
    c.set(2, HVN_CONTROL_MASTER_GAIN, k.master_gain);
    c.set(2, HVN_CONTROL_STEREO_BYPASS_ENABLE, k.bypass);
    // The plain listener hears the main room; a whispering talker only
    // reaches its own whisper room.
    if (k.talker_whisper != 0) c.set(3, HVN_CONTROL_WHISPER_ROOM, k.talker_whisper);
    if (k.talker_sidebar != 0) c.set(3, HVN_CONTROL_SIDEBAR_ROOM, k.talker_sidebar);

    tone voice(440.0, 0.4, 48000);
    std::vector<float> block(480), out, heard, plain;
    for (int period = 0; period < 10; ++period) {
      voice.next(block.data(), 480);
      ASSERT_EQ(c.host.push(1, sample_type::float_samples, block, 1, 480), HVN_ERROR_NONE);
      const hvn_error_code result = c.host.pull(2, sample_type::float_samples, out);
      if (k.gain < 0) {
        ASSERT_EQ(result, HVN_ERROR_NO_INPUT_AUDIO);
      } else {
        ASSERT_EQ(result, HVN_ERROR_NONE);
      }
      if (period >= 4) heard.insert(heard.end(), out.begin(), out.end());
      ASSERT_EQ(c.host.pull(3, sample_type::float_samples, out), HVN_ERROR_NONE);
      if (period >= 4) plain.insert(plain.end(), out.begin(), out.end());
    }
    const double expected = k.gain < 0 ? 0.0 : k.gain;
    EXPECT_NEAR(rms(heard) / rms(plain), expected, 1e-3);
  }
}

// A stereo talker keeps both sides unless its own 3D control (or a voice
// stage's control) asks for the mono voice on channel 0; channel 1 then
// keeps the right input, or with a voice stage on carries the processed
// mono voice too. Bypass keeps both sides whatever is on.
TEST(ConferenceAudioTest, StereoTalkerDownmixFollowsItsControls) {
  const struct {
    const char* what;
    hvn_audio_control control;
    int bypass;
    float left, right;
    bool same_voice;
  } cases[] = {
      {"nothing on", HVN_CONTROL_MUTE_ENABLE, 0, 0.2f, 0.6f, false},
      {"own 3D mixing", HVN_CONTROL_MIXING_3D_ENABLE, 0, 0.4f, 0.6f, false},
      {"gain control", HVN_CONTROL_AGC_ENABLE, 0, 0.0f, 0.0f, true},
      {"3D mixing with bypass", HVN_CONTROL_MIXING_3D_ENABLE, 1, 0.2f, 0.6f, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    conference c({48000, 480, 2, false, 1}, {48000, 2, HVN_PARTICIPANT_REGULAR});
    if (k.control != HVN_CONTROL_MUTE_ENABLE) c.set(1, k.control, 1);
    c.set(1, HVN_CONTROL_STEREO_BYPASS_ENABLE, k.bypass);
    std::vector<float> block(960, 0.2f), out;
    std::fill(block.begin() + 480, block.end(), 0.6f);
    for (int period = 0; period < 2; ++period) {
      ASSERT_EQ(c.host.push(1, sample_type::float_samples, block, 2, 480), HVN_ERROR_NONE);
      ASSERT_EQ(c.host.pull(2, sample_type::float_samples, out), HVN_ERROR_NONE);
    }
    if (k.same_voice) {
      EXPECT_EQ(out[100], out[480 + 100]);
    } else {
      EXPECT_FLOAT_EQ(out[100], k.left);
      EXPECT_FLOAT_EQ(out[480 + 100], k.right);
    }
  }
}

// NaN and infinite samples become silence at conversion: the block after
// them is heard at full level again, and nothing non-finite reaches anyone.
TEST(ConferenceAudioTest, NonFiniteInputIsSilenced) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    sample_type type;
    double bad;
  } cases[] = {{sample_type::float_samples, nan},   {sample_type::float_samples, inf},
               {sample_type::float_samples, -inf},  {sample_type::double_samples, nan},
               {sample_type::double_samples, 1e300}, {sample_type::double_samples, -inf}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(to_string(k.type)) + " " + std::to_string(k.bad));
    conference c({48000, 480, 2, false, 1}, {48000, 1, HVN_PARTICIPANT_REGULAR});
    std::vector<float> good(480, 0.3f), bad(480, 0.3f), out;
    bad[17] = static_cast<float>(k.bad);
    bad[18] = static_cast<float>(k.bad);
    ASSERT_EQ(c.host.push(1, k.type, bad, 1, 480), HVN_ERROR_NONE);
    ASSERT_EQ(c.host.pull(2, k.type, out), HVN_ERROR_NONE);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(out[17 + kLimiterDelay], 0.0f);
    EXPECT_FLOAT_EQ(out[16 + kLimiterDelay], 0.3f * kMono);
    ASSERT_EQ(c.host.push(1, k.type, good, 1, 480), HVN_ERROR_NONE);
    ASSERT_EQ(c.host.pull(2, k.type, out), HVN_ERROR_NONE);
    for (float v : out) ASSERT_FLOAT_EQ(v, 0.3f * kMono);
  }
}

// Every accepted pair of input and output rate keeps a tone's pitch, through
// both resamplers, and its level within the resamplers' pass-band gain.
TEST(ConferenceAudioTest, EveryRatePairKeepsTheToneFrequency) {
  const struct {
    int rate, frames;
  } outputs[] = {{8000, 80}, {16000, 160}, {24000, 240}, {32000, 320}, {48000, 480},
                 {24000, 512}, {32000, 683}};
  const int inputs[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
  constexpr double kFrequency = 700.0;
  constexpr double kAmplitude = 0.4;
  int pairs = 0;
  for (const auto& o : outputs) {
    for (int input : inputs) {
      SCOPED_TRACE(std::to_string(input) + " Hz into " + std::to_string(o.rate) + " Hz / " +
                   std::to_string(o.frames));
      conference c({o.rate, o.frames, 1, false, 1}, {input, 1, HVN_PARTICIPANT_REGULAR});
      const bool accepted = static_cast<long>(input) * o.frames % o.rate == 0;
      ASSERT_EQ(c.talker_added, accepted ? HVN_ERROR_NONE : HVN_ERROR_SAMPLE_RATE);
      if (!accepted) continue;
      ++pairs;
      const int in_frames =
          static_cast<int>(static_cast<float>(input * o.frames) / static_cast<float>(o.rate));
      tone voice(kFrequency, kAmplitude, input);
      std::vector<float> block(in_frames), out, heard;
      const int periods = static_cast<int>(1.2 * o.rate / o.frames);
      for (int period = 0; period < periods; ++period) {
        voice.next(block.data(), in_frames);
        ASSERT_EQ(c.host.push(1, sample_type::float_samples, block, 1, in_frames),
                  HVN_ERROR_NONE);
        ASSERT_EQ(c.host.pull(2, sample_type::float_samples, out), HVN_ERROR_NONE);
        if (period >= periods / 3) heard.insert(heard.end(), out.begin(), out.end());
      }
      // The 683-frame block converts at its block ratio, a hair off the rates.
      const double tolerance = o.frames == 683 ? 1.5e-3 : 2e-4;
      EXPECT_NEAR(measured_frequency(heard, o.rate) / kFrequency, 1.0, tolerance);
      // A mono output of a mono talker: 0.7071 into both ears, summed at
      // 0.7071, so unit gain but for the resamplers (0.98 each).
      const double stages = (input != 48000 ? 0.98 : 1.0) * (o.rate != 48000 ? 0.98 : 1.0);
      EXPECT_NEAR(rms(heard) * std::sqrt(2.0) / kAmplitude, stages, 0.01);
    }
  }
  EXPECT_GT(pairs, 30);
}
