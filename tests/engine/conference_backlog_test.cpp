// How much audio a listener keeps for each source when it stops pulling,
// and what participants that come and go leave behind in it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

namespace {

constexpr int kRoom = 1;
constexpr int kFrames = 480;
constexpr int kListener = 1000;
constexpr float kMonoGain = 0.70710677f;

double heap_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

double resident_mib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f == nullptr) return 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return read == 2 ? static_cast<double>(resident) * 4096.0 / (1 << 20) : 0;
}

// A listener with stereo bypass on hears the plain sum of its sources, so
// a block's level tells which period of every source it carries: source i
// sends (i + 1) x (k + 1) x 1e-5 in its block k.
class ConferenceBacklog : public ::testing::Test {
 protected:
  static constexpr int kSources = 20;
  void SetUp() override {
    h = lib.handle();
    ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
    ASSERT_EQ(hvn_add_participant(h, kRoom, kListener, "listener",
                                  {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
    ASSERT_EQ(hvn_set_participant_state(h, kRoom, kListener, HVN_CONTROL_STEREO_BYPASS_ENABLE, 1),
              HVN_ERROR_NONE);
    for (int i = 0; i < kSources; ++i)
      ASSERT_EQ(hvn_add_participant(h, kRoom, i + 1, "talker",
                                    {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
                HVN_ERROR_NONE);
  }
  void talk(int periods) {
    std::vector<float> block(kFrames);
    for (int p = 0; p < periods; ++p, ++sent) {
      for (int i = 0; i < kSources; ++i) {
        block.assign(kFrames, static_cast<float>((i + 1) * (sent + 1)) * 1e-5f);
        ASSERT_EQ(hvn_input_audio_float(h, kRoom, i + 1, block.data(), kFrames), HVN_ERROR_NONE);
      }
    }
  }
  // The period index k of every block heard until the listener runs dry.
  std::vector<int> drain() {
    std::vector<int> heard;
    std::vector<float> out(2 * kFrames);
    while (hvn_output_audio_float(h, kRoom, kListener, out.data()) == HVN_ERROR_NONE) {
      const double per_period = 1e-5 * kSources * (kSources + 1) / 2 * kMonoGain;
      heard.push_back(static_cast<int>(std::lround(out[7] / per_period)) - 1);
      EXPECT_EQ(out[7], out[kFrames + 300]);
      if (heard.size() > 1000) break;
    }
    return heard;
  }
  static std::vector<int> run(int first, int last) {
    std::vector<int> v;
    for (int k = first; k <= last; ++k) v.push_back(k);
    return v;
  }

  library lib;
  hvn_handle h = nullptr;
  int sent = 0;
};

TEST_F(ConferenceBacklog, KeepsASecondOfEverySourceAndLosesNothingWithinIt) {
  log_capture log(HVN_LOG_WARNING);
  talk(90);
  EXPECT_EQ(drain(), run(0, 89));
  EXPECT_TRUE(log.messages(HVN_LOG_WARNING).empty());
}

TEST_F(ConferenceBacklog, LosesTheOldestAudioBeyondASecondCountedOnce) {
  log_capture log(HVN_LOG_WARNING);
  talk(150);
  EXPECT_EQ(drain(), run(50, 149));
  const std::vector<std::string> warnings = log.messages(HVN_LOG_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  // Every source lost its first 50 blocks.
  EXPECT_NE(warnings[0].find("1000 blocks"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(std::to_string(kListener)), std::string::npos) << warnings[0];

  // Back in step, nothing more is lost or said.
  talk(30);
  EXPECT_EQ(drain(), run(150, 179));
  EXPECT_EQ(log.messages(HVN_LOG_WARNING).size(), 1u);
}

// A recorder that never pulls while 20,000 talkers each join, send a block
// and leave: what they leave behind must not pile up.
TEST(ConferenceChurn, DepartedTalkersLeaveNothingInAListenerThatNeverPulls) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
  ASSERT_EQ(
      hvn_add_participant(h, kRoom, kListener, "recorder", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
      HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_state(h, kRoom, kListener, HVN_CONTROL_MIXING_3D_ENABLE, 1),
            HVN_ERROR_NONE);
  std::vector<float> block(kFrames, 0.1f);
  constexpr int kTalkers = 20000, kSettled = 1000;
  double heap_settled = 0, rss_settled = 0;
  for (int t = 0; t < kTalkers; ++t) {
    const int id = t % 2 == 0 ? 1 : 2 + t;  // also the same id over and over
    ASSERT_EQ(hvn_add_participant(h, kRoom, id, "talker", {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
              HVN_ERROR_NONE);
    ASSERT_EQ(hvn_input_audio_float(h, kRoom, id, block.data(), kFrames), HVN_ERROR_NONE);
    ASSERT_EQ(hvn_remove_participant(h, kRoom, id), HVN_ERROR_NONE);
    if (t + 1 == kSettled) {
      heap_settled = heap_bytes();
      rss_settled = resident_mib();
    }
  }
  const double growth_mib = (heap_bytes() - heap_settled) / (1 << 20);
  std::printf("after %d departures: heap %+.2f MiB, resident %.1f -> %.1f MiB\n",
              kTalkers - kSettled, growth_mib, rss_settled, resident_mib());
  EXPECT_LT(growth_mib, 1.0);
  int count = 0;
  ASSERT_EQ(hvn_get_participant_count(h, kRoom, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 1);
}

}  // namespace
