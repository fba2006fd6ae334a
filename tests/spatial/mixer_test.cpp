#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/halvorn_flags.h"
#include "spatial/halvorn_mixer.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_dataset_spectra.h"
#include "support/spatial_fixtures.h"

namespace {

constexpr int kFrames = 480;
constexpr float kMono = 0.70710677f;

// The controls a participant reads from its listener's flags once per period.
halvorn::mixer_controls controls_of(halvorn_flags& flags) {
  halvorn::mixer_controls controls;
  controls.mixing_3d = flags.get_state(HVN_CONTROL_MIXING_3D_ENABLE) != 0;
  controls.stereo_bypass = flags.get_state(HVN_CONTROL_STEREO_BYPASS_ENABLE) != 0;
  controls.reverb = flags.get_state(HVN_CONTROL_MIXING_3D_REVERB_ENABLE);
  controls.attenuation = flags.get_state(HVN_CONTROL_MIXING_3D_ATTENUATION);
  controls.max_distance = flags.get_state(HVN_CONTROL_MIXING_3D_MAX_DISTANCE);
  return controls;
}

// A mixer with its listener's controls, and blocks of one constant value per
// channel, so that every output sample tells where it came from.
class MixerTest : public ::testing::Test {
 protected:
  halvorn_flags flags_;
  spatial_test::fixture_common common_{kFrames, 1};
  hvn_mixer mixer_{common_.get(), kFrames};
  std::vector<float> out_ = std::vector<float>(2 * kFrames, 123.0f);

  static std::vector<float> block(int channels, float left, float right = 0.0f) {
    std::vector<float> b(static_cast<size_t>(channels * kFrames), left);
    if (channels == 2) std::fill(b.begin() + kFrames, b.end(), right);
    return b;
  }
  void queue(int id, int channels, float left, float right = 0.0f, float gain = 1.0f) {
    ASSERT_TRUE(mixer_.input_audio(id, block(channels, left, right).data(), gain));
  }
  // Returns the output call's result; out_ must be constant per channel.
  int pull(float* left, float* right) {
    const int n = mixer_.output_audio(out_.data(), controls_of(flags_));
    for (int i = 1; i < kFrames; ++i) {
      EXPECT_EQ(out_[i], out_[0]);
      EXPECT_EQ(out_[kFrames + i], out_[kFrames]);
    }
    *left = out_[0];
    *right = out_[kFrames];
    return n;
  }
};

}  // namespace

TEST_F(MixerTest, NothingQueuedGivesZeroAndSilence) {
  float l, r;
  EXPECT_EQ(pull(&l, &r), 0);  // no entries at all
  mixer_.add_source(7, 1);
  EXPECT_EQ(pull(&l, &r), 0);  // an entry, nothing queued
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 0.0f);
}

TEST_F(MixerTest, MonoSpreadsAtMinusThreeDecibelsStereoKeepsItsSides) {
  mixer_.add_source(1, 1);
  mixer_.add_source(2, 2);
  float l, r;

  queue(1, 1, 0.5f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 0.5f * kMono);
  EXPECT_EQ(r, 0.5f * kMono);

  queue(2, 2, 0.25f, -0.125f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 0.25f);
  EXPECT_EQ(r, -0.125f);

  queue(1, 1, 0.5f);
  queue(2, 2, 0.25f, -0.125f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_FLOAT_EQ(l, 0.5f * kMono + 0.25f);
  EXPECT_FLOAT_EQ(r, 0.5f * kMono - 0.125f);
}

TEST_F(MixerTest, GainScalesTheQueuedCopyUnlessItIsOne) {
  mixer_.add_source(1, 2);
  float l, r;
  queue(1, 2, 0.8f, 0.4f, 0.25f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 0.2f);
  EXPECT_EQ(r, 0.1f);

  // The caller's block may change after queueing: the queue holds a copy.
  std::vector<float> b = block(2, 0.3f, 0.7f);
  mixer_.input_audio(1, b.data(), 1.0f);
  std::fill(b.begin(), b.end(), 9.0f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 0.3f);
  EXPECT_EQ(r, 0.7f);
}

TEST_F(MixerTest, BlocksComeOutOneByOneInOrderAndDrySourcesAreSkipped) {
  mixer_.add_source(1, 2);
  mixer_.add_source(2, 2);
  float l, r;
  queue(1, 2, 1.0f, 1.0f);
  queue(1, 2, 2.0f, 2.0f);
  queue(2, 2, 0.0f, 10.0f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(r, 11.0f);
  ASSERT_EQ(pull(&l, &r), kFrames);  // source 2 has run dry
  EXPECT_EQ(l, 2.0f);
  EXPECT_EQ(r, 2.0f);
  EXPECT_EQ(pull(&l, &r), 0);
}

TEST_F(MixerTest, UnknownIdsAreIgnored) {
  EXPECT_FALSE(mixer_.input_audio(5, block(1, 1.0f).data(), 1.0f));
  EXPECT_FALSE(mixer_.has_source(5));
  mixer_.set_source_azimuth(5, 10);
  EXPECT_EQ(mixer_.get_source_azimuth(5), 0);
  EXPECT_EQ(mixer_.get_source_distance(5), 0);
}

TEST_F(MixerTest, FlushDropsQueuedBlocks) {
  mixer_.add_source(1, 1);
  mixer_.add_source(2, 1);
  float l, r;
  queue(1, 1, 1.0f);
  queue(1, 1, 1.0f);
  queue(2, 1, 2.0f);
  mixer_.flush_source(1);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 2.0f * kMono);
  queue(1, 1, 1.0f);  // a new queue starts after the flush
  queue(2, 1, 2.0f);
  mixer_.flush_all_sources();
  EXPECT_EQ(pull(&l, &r), 0);
  queue(1, 1, 1.0f);
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, kMono);
}

TEST_F(MixerTest, DistanceSplitsAtThreeHundred) {
  mixer_.add_source(1, 1);
  const struct {
    int set;
    int read;
  } cases[] = {{450, 450}, {120, 120}, {300, 300}, {-1, 300}, {0, 0}};
  for (const auto& c : cases) {
    mixer_.set_source_distance(1, c.set);
    EXPECT_EQ(mixer_.get_source_distance(1), c.read) << c.set;
  }
}

TEST_F(MixerTest, MarkedEntryIsDeletedBeforeTheMixAndItsBlocksAreNeverHeard) {
  mixer_.add_source(1, 1);
  mixer_.add_source(2, 1);
  queue(1, 1, 1.0f);
  queue(2, 1, 2.0f);
  mixer_.mark_source_for_removal(1);
  EXPECT_FALSE(mixer_.has_source(1));
  float l, r;
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 2.0f * kMono);
}

// A participant that leaves and joins again with the same id before the
// listener's next output call: the new entry gets the new audio and
// direction, the old one goes away unheard.
TEST_F(MixerTest, RejoinedIdReachesItsOwnEntry) {
  mixer_.add_source(1, 1);
  mixer_.set_source_azimuth(1, -90);
  queue(1, 1, 1.0f);
  mixer_.mark_source_for_removal(1);

  mixer_.add_source(1, 2);
  mixer_.set_source_azimuth(1, 45);
  mixer_.set_source_elevation(1, 10);
  mixer_.set_source_distance(1, 50);
  EXPECT_TRUE(mixer_.has_source(1));
  queue(1, 2, 0.5f, 0.25f);

  EXPECT_EQ(mixer_.get_source_azimuth(1), 45);
  EXPECT_EQ(mixer_.get_source_elevation(1), 10);
  EXPECT_EQ(mixer_.get_source_distance(1), 50);
  float l, r;
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, 0.25f);
  EXPECT_EQ(pull(&l, &r), 0);
}

// A listener that stops pulling keeps about one second per source, the
// newest, and counts what it gave up; the pool never grows on the way.
TEST_F(MixerTest, QueueIsBoundedToTheNewestSecond) {
  mixer_.add_source(1, 1);
  const int cap = mixer_.max_queued_blocks();
  EXPECT_EQ(cap, 100);
  const int capacity = mixer_.pool_capacity();
  const int extra = 37;
  for (int i = 0; i < cap + extra; ++i) queue(1, 1, static_cast<float>(i));
  EXPECT_EQ(mixer_.get_queued_blocks(1), cap);
  EXPECT_EQ(mixer_.get_dropped_blocks(1), static_cast<uint64_t>(extra));
  EXPECT_EQ(mixer_.pool_capacity(), capacity);
  float l, r;
  for (int i = extra; i < cap + extra; ++i) {
    ASSERT_EQ(pull(&l, &r), kFrames);
    ASSERT_EQ(l, static_cast<float>(i) * kMono);
  }
  EXPECT_EQ(pull(&l, &r), 0);
}

TEST_F(MixerTest, ManySourcesShareTheBoundWhenTheListenerStalls) {
  const int sources = 20;
  for (int id = 0; id < sources; ++id) mixer_.add_source(id, 2);
  const int capacity = mixer_.pool_capacity();
  for (int period = 0; period < 300; ++period)
    for (int id = 0; id < sources; ++id) queue(id, 2, static_cast<float>(period), 0.0f);
  int held = 0;
  uint64_t dropped = 0;
  for (int id = 0; id < sources; ++id) {
    held += mixer_.get_queued_blocks(id);
    dropped += mixer_.get_dropped_blocks(id);
    EXPECT_GT(mixer_.get_queued_blocks(id), 0);
  }
  EXPECT_EQ(held, capacity);
  EXPECT_EQ(held + dropped, static_cast<uint64_t>(300 * sources));
  EXPECT_EQ(mixer_.pool_capacity(), capacity);
  // What is left is the newest audio of every source.
  float l, r;
  ASSERT_EQ(pull(&l, &r), kFrames);
  EXPECT_GT(l, static_cast<float>(sources * 250));
}

TEST(MixerFrames, BoundIsAboutOneSecondForEveryBlockSize) {
  const struct {
    int frames;
    int blocks;
  } cases[] = {{480, 100}, {512, 94}, {960, 50}, {1024, 47}};
  for (const auto& c : cases) {
    spatial_test::fixture_common common(c.frames, 1);
    hvn_mixer mixer(common.get(), c.frames);
    EXPECT_EQ(mixer.max_queued_blocks(), c.blocks) << c.frames;
  }
}

// The listener mixer's 3D branch against the renderer run by hand on the
// same blocks and directions.
class Mixer3dTest : public ::testing::Test {
 protected:
  Mixer3dTest() {
    flags_.set_state(HVN_CONTROL_MIXING_3D_ENABLE, 1);
    mixer_.set_spatial_rendering(true);
    mixer_.add_source(1, 1);
    mixer_.add_source(2, 2);
    mixer_.set_source_azimuth(1, 60);
    mixer_.set_source_distance(1, 150);
    mixer_.set_source_azimuth(2, -120);
    mixer_.set_source_elevation(2, 30);
    mixer_.set_source_distance(2, 40);
  }

  // One period through the mixer and through a hand-run renderer.
  void period(int call, std::vector<float>& got, std::vector<float>& want, bool both = true) {
    const std::vector<float> a = spatial_test::random_signal(kFrames, 10 + call);
    const std::vector<float> b = spatial_test::random_signal(2 * kFrames, 20 + call);
    mixer_.input_audio(1, a.data(), 0.5f);
    if (both) mixer_.input_audio(2, b.data(), 1.0f);
    got.assign(2 * kFrames, 0.0f);
    mixer_.output_audio(got.data(), controls_of(flags_));

    std::vector<float> a_half(a);
    for (float& x : a_half) x *= 0.5f;
    const int reverb = flags_.get_state(HVN_CONTROL_MIXING_3D_REVERB_ENABLE);
    const halvorn::hrtf_placement p1{60, 0, 150, 0}, p2{-120, 30, 40, 0};
    renderer_.update_source_in_3d_mixer(s1_, p1, reverb);
    renderer_.update_source_in_3d_mixer(s2_, p2, reverb);
    renderer_.convolve_source(s1_, p1, a_half.data(), 1, 6, 300);
    if (both) renderer_.convolve_source(s2_, p2, b.data(), 2, 6, 300);
    want.assign(2 * kFrames, 0.0f);
    renderer_.render(want.data());
    for (float& x : want) x *= 1.07f;
  }

  halvorn_flags flags_;
  spatial_test::fixture_common common_{kFrames, 2};
  halvorn::dataset_spectra spectra_{common_.get()};
  hvn_mixer mixer_{common_.get(), kFrames};
  mixer_3d renderer_{common_.get(), kFrames};
  hrtf_source s1_{kFrames}, s2_{kFrames};
};

TEST_F(Mixer3dTest, RendersBinaurallyRaisedBy1_07) {
  std::vector<float> got, want;
  for (int call = 0; call < 6; ++call) {
    period(call, got, want, call != 3);  // the second source skips a period
    ASSERT_EQ(got, want) << call;
  }
  EXPECT_GT(spatial_test::max_abs(got.data(), 2 * kFrames), 0.01f);
}

TEST_F(Mixer3dTest, StereoBypassOrNo3dGivesThePlainSum) {
  for (auto [control, value] : {std::pair{HVN_CONTROL_STEREO_BYPASS_ENABLE, 1},
                                std::pair{HVN_CONTROL_MIXING_3D_ENABLE, 0}}) {
    halvorn_flags flags;
    flags.set_state(HVN_CONTROL_MIXING_3D_ENABLE, 1);
    flags.set_state(control, value);
    hvn_mixer mixer(common_.get(), kFrames);
    mixer.add_source(7, 1);
    const std::vector<float> a(kFrames, 0.5f);
    mixer.input_audio(7, a.data(), 1.0f);
    std::vector<float> out(2 * kFrames);
    ASSERT_EQ(mixer.output_audio(out.data(), controls_of(flags)), kFrames);
    for (float x : out) ASSERT_EQ(x, 0.5f * kMono) << control;
  }
}

TEST_F(Mixer3dTest, SpectraExistOnlyWhileTheListenerRendersIn3d) {
  std::vector<float> got, want;
  period(0, got, want);
  const std::size_t with_spectra = mixer_.get_source_memory(1);
  mixer_.set_spatial_rendering(false);
  flags_.set_state(HVN_CONTROL_MIXING_3D_ENABLE, 0);
  mixer_.add_source(3, 1);
  // Two partitions of 520 bins per ear.
  EXPECT_EQ(with_spectra - mixer_.get_source_memory(1), 2u * 2 * 520 * 8);
  EXPECT_EQ(mixer_.get_source_memory(3), mixer_.get_source_memory(1));
  // Back on: the spectra come back, recomputed for the same places, and the
  // new entry gets its own.
  mixer_.set_spatial_rendering(true);
  flags_.set_state(HVN_CONTROL_MIXING_3D_ENABLE, 1);
  for (int call = 1; call < 4; ++call) {
    period(call, got, want);
    ASSERT_EQ(got, want) << call;
  }
}
