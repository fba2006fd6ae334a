#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/halvorn_flags.h"
#include "foundation/halvorn_math.h"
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
  controls.whisper_room = flags.get_state(HVN_CONTROL_WHISPER_ROOM);
  controls.sidebar_room = flags.get_state(HVN_CONTROL_SIDEBAR_ROOM);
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
// newest, and counts what it gave up.
TEST_F(MixerTest, QueueIsBoundedToTheNewestSecond) {
  mixer_.add_source(1, 1);
  const int cap = mixer_.max_queued_blocks();
  EXPECT_EQ(cap, 100);
  const int extra = 37;
  for (int i = 0; i < cap + extra; ++i) queue(1, 1, static_cast<float>(i));
  EXPECT_EQ(mixer_.get_queued_blocks(1), cap);
  EXPECT_EQ(mixer_.get_dropped_blocks(1), static_cast<uint64_t>(extra));
  float l, r;
  for (int i = extra; i < cap + extra; ++i) {
    ASSERT_EQ(pull(&l, &r), kFrames);
    ASSERT_EQ(l, static_cast<float>(i) * kMono);
  }
  EXPECT_EQ(pull(&l, &r), 0);
  EXPECT_EQ(mixer_.total_dropped_blocks(), static_cast<uint64_t>(extra));
}

// The second is every source's own: twenty sources of a stalled listener
// each keep their newest second.
TEST_F(MixerTest, EverySourceKeepsItsOwnSecondWhenTheListenerStalls) {
  const int sources = 20;
  for (int id = 0; id < sources; ++id) mixer_.add_source(id, 2);
  for (int period = 0; period < 300; ++period)
    for (int id = 0; id < sources; ++id) queue(id, 2, static_cast<float>(period), 0.0f);
  const int cap = mixer_.max_queued_blocks();
  for (int id = 0; id < sources; ++id) {
    EXPECT_EQ(mixer_.get_queued_blocks(id), cap);
    EXPECT_EQ(mixer_.get_dropped_blocks(id), static_cast<uint64_t>(300 - cap));
  }
  // What is left is the newest second of every source, in order.
  float l, r;
  for (int period = 300 - cap; period < 300; ++period) {
    ASSERT_EQ(pull(&l, &r), kFrames);
    ASSERT_EQ(l, static_cast<float>(sources * period)) << period;
  }
  EXPECT_EQ(pull(&l, &r), 0);
  EXPECT_EQ(mixer_.total_dropped_blocks(), static_cast<uint64_t>(sources * (300 - cap)));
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

// Listeners of a talker's published blocks against the same blocks queued
// for each pair: the plain sum and the audibility gains are the same to the
// bit; in 3D the shared spectra give the pair's own transforms' result to
// rounding, and take over once the blocks follow on.
class MixerStreamTest : public ::testing::Test {
 protected:
  void publish(const std::vector<float>& block, int whisper, int sidebar) {
    hvn_copy(block.data(), stream_.next_block(), kFrames);
    stream_.publish(whisper, sidebar, stream_.spectra_requested());
  }

  spatial_test::fixture_common common_{kFrames, 2};
  halvorn::dataset_spectra spectra_{common_.get()};
  halvorn::talker_stream stream_{kFrames, 1, 104, common_.get()->fft_size};
};

TEST_F(MixerStreamTest, PublishedBlocksSoundAsQueuedOnes) {
  for (const bool three_d : {false, true}) {
    SCOPED_TRACE(three_d ? "3D" : "plain");
    halvorn_flags listener;
    listener.set_state(HVN_CONTROL_MIXING_3D_ENABLE, three_d ? 1 : 0);
    listener.set_state(HVN_CONTROL_WHISPER_ROOM, 0);
    hvn_mixer fed(common_.get(), kFrames), queued(common_.get(), kFrames);
    fed.add_source(1, 1, &stream_);
    queued.add_source(1, 1);
    for (hvn_mixer* m : {&fed, &queued}) {
      m->set_spatial_rendering(three_d);
      m->set_source_azimuth(1, 70);
      m->set_source_distance(1, 120);
    }
    std::vector<float> a(2 * kFrames), b(2 * kFrames);
    float worst = 0, peak = 0;
    for (int call = 0; call < 12; ++call) {
      // Calls 4 and 5: the talker whispers to room 3, which this listener is
      // not in; from call 8 the listener is in room 3 too, hearing the main
      // room at a quarter.
      const int whisper = call == 4 || call == 5 ? 3 : 0;
      if (call == 8) listener.set_state(HVN_CONTROL_WHISPER_ROOM, 3);
      const float gain = whisper != 0 ? 0.0f : (call >= 8 ? 0.25f : 1.0f);
      const std::vector<float> x = spatial_test::random_signal(kFrames, 40 + call);
      publish(x, whisper, 0);
      if (gain > 0.0f) queued.input_audio(1, x.data(), gain);
      const int got = fed.output_audio(a.data(), controls_of(listener));
      EXPECT_EQ(got, queued.output_audio(b.data(), controls_of(listener))) << call;
      if (!three_d) {
        ASSERT_EQ(a, b) << call;
      } else {
        worst = std::fmax(worst, spatial_test::max_abs_difference(a.data(), b.data(), 2 * kFrames));
        peak = std::fmax(peak, spatial_test::max_abs(b.data(), 2 * kFrames));
      }
    }
    if (three_d) {
      EXPECT_GT(peak, 0.05f);
      EXPECT_LE(worst, 2e-6f * peak * common_.get()->num_partitions);
      EXPECT_GT(fed.shared_renders(), 4u);
      EXPECT_EQ(queued.shared_renders(), 0u);
    }
  }
}

TEST_F(MixerStreamTest, ANewListenerHearsFromNowAndRemovalIsImmediate) {
  halvorn_flags listener;
  hvn_mixer m(common_.get(), kFrames);
  const std::vector<float> x(kFrames, 0.5f);
  publish(x, 0, 0);
  m.add_source(1, 1, &stream_);
  m.add_source(2, 1, nullptr);  // a participant that never talks
  std::vector<float> out(2 * kFrames);
  EXPECT_EQ(m.output_audio(out.data(), controls_of(listener)), 0);
  publish(x, 0, 0);
  EXPECT_EQ(m.output_audio(out.data(), controls_of(listener)), kFrames);
  EXPECT_EQ(out[0], 0.5f * kMono);
  EXPECT_FALSE(m.input_audio(1, x.data(), 1.0f));  // it hears the talker, not a queue
  EXPECT_TRUE(m.remove_source(1));
  EXPECT_FALSE(m.remove_source(1));
  EXPECT_EQ(m.get_source_count(), 1);
}
