// A few blocks of garbage from the host (a dropped USB frame, a knocked
// microphone, a converter that glitches), then speech, through the C
// interface: one talker, one listener, 3D off. The learnt state of a voice
// stage must not keep the garbage: from the fifth second of speech on, the
// listener hears the talker as loud as a fresh talker fed the same speech
// with the same stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "voice/support/speech.h"
#include "voice/support/voice_call.h"

namespace {

using voice_test::voice_call;

constexpr int kFrames = 480;
constexpr int kRate = 48000;
constexpr double kSpeechSeconds = 10.0;

// The recorded voice looped to `seconds`, scaled to peak at peak_db dBFS.
std::vector<float> speech_peaking_at(double peak_db, double seconds) {
  const std::vector<float>& s = voice_test::speech();
  float peak = 0.0f;
  for (float x : s) peak = std::fmax(peak, std::fabs(x));
  const float gain = static_cast<float>(std::pow(10.0, peak_db / 20.0)) / peak;
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<float> v;
  while (v.size() < n) v.insert(v.end(), s.begin(), s.end());
  v.resize(n);
  for (float& x : v) x *= gain;
  return v;
}

// One 10 ms block per letter:
//   s  a 1 kHz square at +6 dBFS (amplitude 2);
//   c  samples at the input clamp (3e38, bounded to 1000 on input);
//   n  NaN and i  +infinity (both heard as silence);
//   t  one second (100 blocks) of a full-scale 100 Hz square.
std::vector<float> burst(const std::string& letters) {
  std::vector<float> v;
  for (const char letter : letters) {
    const int blocks = letter == 't' ? 100 : 1;
    for (int i = 0; i < blocks * kFrames; ++i) {
      const long at = static_cast<long>(v.size());
      switch (letter) {
        case 's': v.push_back((at / 24) % 2 == 0 ? 2.0f : -2.0f); break;
        case 'c': v.push_back(3e38f); break;
        case 'n': v.push_back(NAN); break;
        case 'i': v.push_back(INFINITY); break;
        case 't': v.push_back((at / 240) % 2 == 0 ? 1.0f : -1.0f); break;
        default: ADD_FAILURE() << "no burst block '" << letter << "'"; return v;
      }
    }
  }
  return v;
}

struct stage_set {
  const char* name;
  std::vector<hvn_audio_control> controls;
};

void PrintTo(const stage_set& stages, std::ostream* os) { *os << stages.name; }

// What the listener hears of the speech that follows the burst, for a
// talker with the given stages on.
std::vector<float> heard_after(const stage_set& stages, const std::string& letters,
                               const std::vector<float>& speech) {
  voice_call call;
  for (const hvn_audio_control control : stages.controls)
    EXPECT_EQ(call.set(1, control, 1), HVN_ERROR_NONE) << control;
  const std::vector<float> garbage = burst(letters);
  std::vector<float> out;
  for (size_t i = 0; i + kFrames <= garbage.size(); i += kFrames) call.period({&garbage[i]}, out);
  const std::vector<float> heard = call.run(speech);
  for (const float x : heard) {
    if (!std::isfinite(x)) {
      ADD_FAILURE() << "non-finite output after '" << letters << "'";
      break;
    }
  }
  return heard;
}

// The listener's level in dB over seconds 5-10 of the speech after the burst.
double level_after(const stage_set& stages, const std::string& letters,
                   const std::vector<float>& speech) {
  const std::vector<float> heard = heard_after(stages, letters, speech);
  return voice_test::rms_db(heard.data() + 5 * kRate, 5 * kRate);
}

class VoiceBurst : public ::testing::TestWithParam<stage_set> {};

TEST_P(VoiceBurst, SpeechAfterABurstIsAsLoudAsForAFreshTalker) {
  ASSERT_FALSE(voice_test::speech().empty())
      << "the alsa-utils recordings are missing (scripts/setup installs them)";
  const std::vector<float> speech = speech_peaking_at(-25.0, kSpeechSeconds);
  const stage_set& stages = GetParam();
  const double fresh = level_after(stages, "", speech);
  std::printf("%s: fresh talker %.2f dB over seconds 5-10\n", stages.name, fresh);
  const struct {
    const char* letters;
    double tolerance_db;
  } bursts[] = {
      {"s", 3.0},    {"c", 3.0},    {"n", 3.0},    {"i", 3.0},    {"snic", 3.0},
      {"nisc", 3.0}, {"cisn", 3.0}, {"nc", 3.0},   {"ssss", 3.0}, {"cccc", 3.0},
      {"t", 6.0},
  };
  for (const auto& b : bursts) {
    const double level = level_after(stages, b.letters, speech);
    std::printf("  after %-4s %+6.2f dB against the fresh talker\n",
                b.letters[0] == 't' ? "tone" : b.letters, level - fresh);
    EXPECT_NEAR(level, fresh, b.tolerance_db) << stages.name << " after '" << b.letters << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, VoiceBurst,
    ::testing::Values(
        stage_set{"GainControl", {HVN_CONTROL_AGC_ENABLE}},
        stage_set{"Equaliser", {HVN_CONTROL_AUTO_EQ_ENABLE}},
        stage_set{"GainControlAndEqualiser", {HVN_CONTROL_AGC_ENABLE, HVN_CONTROL_AUTO_EQ_ENABLE}},
        stage_set{"AllWithNoiseCancellation",
                  {HVN_CONTROL_ANC_ENABLE, HVN_CONTROL_AUTO_EQ_ENABLE, HVN_CONTROL_AGC_ENABLE}}),
    [](const ::testing::TestParamInfo<stage_set>& info) { return std::string(info.param.name); });

// The listener's level in dB in each of seconds 2-4 of the speech after
// the burst (the first second still carries the burst itself).
std::vector<double> early_seconds_after(const stage_set& stages, const std::string& letters,
                                        const std::vector<float>& speech) {
  const std::vector<float> heard = heard_after(stages, letters, speech);
  std::vector<double> levels;
  for (int second = 1; second < 4; ++second)
    levels.push_back(voice_test::rms_db(heard.data() + second * kRate, kRate));
  return levels;
}

// The stages, and the levels (peaks in dBFS) of the fresh talkers whose
// per-second levels span what the burst talker may reach.
struct early_case {
  stage_set stages;
  std::vector<double> fresh_peaks_db;
};

void PrintTo(const early_case& c, std::ostream* os) { *os << c.stages.name; }

class VoiceBurstEarlySeconds : public ::testing::TestWithParam<early_case> {};

// Right after a glitch of a few blocks the talker must be neither muted
// nor far louder (the equaliser's level rings once kept a glitch for 100
// speech frames: -59 dB, or +14 dB). Each of seconds 2-4 must lie within
// 3 dB of the span of the fresh talkers' levels in that second. The
// equaliser alone is measured against the fresh talker at the same level.
// Behind the equaliser the gain control decides each phrase on its 20 dB
// hold edge whether it learns the phrase or holds (the glitch moves the
// equaliser's early level by about 1 dB), and there fresh talkers 1 dB
// apart differ by up to 15 dB in a second: its span is that of fresh
// talkers from 2 dB below to 2 dB above.
TEST_P(VoiceBurstEarlySeconds, NeitherMutedNorLouderThanAFreshTalker) {
  ASSERT_FALSE(voice_test::speech().empty())
      << "the alsa-utils recordings are missing (scripts/setup installs them)";
  constexpr double kSeconds = 4.0;
  constexpr double kToleranceDb = 3.0;
  const stage_set& stages = GetParam().stages;
  std::vector<double> lowest(3, 1e9);
  std::vector<double> highest(3, -1e9);
  for (const double peak_db : GetParam().fresh_peaks_db) {
    const std::vector<double> fresh =
        early_seconds_after(stages, "", speech_peaking_at(peak_db, kSeconds));
    for (int s = 0; s < 3; ++s) {
      lowest[s] = std::fmin(lowest[s], fresh[s]);
      highest[s] = std::fmax(highest[s], fresh[s]);
    }
  }
  std::printf("%s: fresh talkers' levels in seconds 2-4: %.1f..%.1f  %.1f..%.1f  %.1f..%.1f dB\n",
              stages.name, lowest[0], highest[0], lowest[1], highest[1], lowest[2], highest[2]);
  const std::vector<float> speech = speech_peaking_at(-25.0, kSeconds);
  for (const char* letters : {"s", "c", "snic", "nisc", "cisn", "nc", "ssss", "cccc"}) {
    const std::vector<double> level = early_seconds_after(stages, letters, speech);
    std::printf("  after %-4s %6.1f %6.1f %6.1f dB\n", letters, level[0], level[1], level[2]);
    for (int s = 0; s < 3; ++s) {
      EXPECT_GE(level[s], lowest[s] - kToleranceDb)
          << stages.name << " after '" << letters << "', second " << s + 2;
      EXPECT_LE(level[s], highest[s] + kToleranceDb)
          << stages.name << " after '" << letters << "', second " << s + 2;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, VoiceBurstEarlySeconds,
    ::testing::Values(
        early_case{{"Equaliser", {HVN_CONTROL_AUTO_EQ_ENABLE}}, {-25.0}},
        early_case{{"GainControlAndEqualiser", {HVN_CONTROL_AGC_ENABLE, HVN_CONTROL_AUTO_EQ_ENABLE}},
                   {-27.0, -26.0, -25.0, -24.0, -23.0}}),
    [](const ::testing::TestParamInfo<early_case>& info) {
      return std::string(info.param.stages.name);
    });

}  // namespace
