/*
 * Tests the 3D renderer on a fixture common object, either with impulse tables, so that each ear's
 * output can be predicted as weighted, delayed copies of the input, or with random tables that are
 * checked against reference_3d_mixer. The rig builds the left and right tables, turns them into
 * spectra with initialize_hrtf_dataset, and only then constructs the renderer. Each period updates
 * every source's interpolation, convolves the sources that supplied a block, and then calls render
 * once for the whole mix. State such as position_changed, the interpolation and the per-source
 * spectra sits in each hrtf_source and carries over from one period to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_transform.h"
#include "foundation/halvorn_utilities.h"
#include "spatial/halvorn_3d_mixer.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "support/reference_3d_mixer.h"
#include "support/spatial_fixtures.h"

namespace {

using namespace spatial_test;

// One source as the renderer sees it: the state sized to the block length, the placement passed
// with each call, and its channel count, which defaults to mono.
struct rig_source {
  explicit rig_source(int frames) : state(frames) {}
  hrtf_source state;
  halvorn::hrtf_placement placement;
  int num_channels = 1;
};

// One listener's renderer on a common object with impulse or random tables.
class rig {
 public:
  // taps is taken from common.used_taps(), so it depends on common being constructed first.
  // Impulse tables give each direction a single tap per ear, at impulse_tap. Random tables have
  // one row per grid direction, with a different seed for each ear.
  rig(int frames, int quality, bool impulses, unsigned seed = 1)
      : common(frames, quality), taps(common.used_taps()) {
    if (impulses) {
      left = impulse_table(taps, 0);
      right = impulse_table(taps, 1);
    } else {
      left = random_table(halvorn::hrtf_grid_directions, taps, seed);
      right = random_table(halvorn::hrtf_grid_directions, taps, seed + 1);
    }
    hrtf_block = mixer_3d::initialize_hrtf_dataset(common.get(), left.data(), right.data(), taps);
    renderer = std::make_unique<mixer_3d>(common.get(), frames);
  }

  // One period: blocks[i] null means source i supplied nothing.
  void period(std::vector<rig_source*> sources, std::vector<const float*> blocks, float* out,
              int reverb = 0, int attenuation = 0, int max_distance = 300) {
    // Every source is updated each period, even one without a block, so that a move or a reverb
    // switch is picked up before the next convolution.
    for (std::size_t i = 0; i < sources.size(); ++i) {
      renderer->update_source_in_3d_mixer(sources[i]->state, sources[i]->placement, reverb);
      if (blocks[i] != nullptr) {
        renderer->convolve_source(sources[i]->state, sources[i]->placement, blocks[i],
                                  sources[i]->num_channels, attenuation, max_distance);
      }
    }
    // Rendered once, after all sources have been convolved into the shared lines.
    renderer->render(out);
  }

  fixture_common common;
  halvorn::table_block hrtf_block;  // the spectra the views point into
  int taps;
  std::vector<float> left, right;
  std::unique_ptr<mixer_3d> renderer;
};

// Where tap k of a response lands: partition p is applied p blocks late.
int tap_delay(int k, int frames, int partition) { return (k / partition) * frames + k % partition; }

// The two half-shifted windows as seen by each output sample of a block.
std::vector<float> window_sums(int frames) {
  std::vector<float> w(frames);
  hvn_set(w.data(), 1.0f, frames);
  hvn_hann_window_I(w.data(), frames);
  std::vector<float> sums(frames);
  // The window and its copy shifted by half a block, summed at each sample. The expected output is
  // scaled by this sum at t % frames.
  for (int n = 0; n < frames; ++n) sums[n] = w[n] + w[(n + frames / 2) % frames];
  return sums;
}

// Renders `calls` blocks of x from one source and compares both ears with
// the weighted impulses that the interpolation names, one block late, times
// the window sum.
void expect_weighted_impulses(int frames, int quality, halvorn::hrtf_placement placement,
                              int reverb, int num_channels = 1, float gain = 1.0f,
                              int attenuation = 0, int max_distance = 300) {
  rig r(frames, quality, true);
  rig_source src(frames);
  src.placement = placement;
  src.num_channels = num_channels;
  // The partition length is half the FFT, for example 512 for a 1024-point FFT. tap_delay uses it
  // to place each tap: tap 700 with 480 frames lands at 1 × 480 + 188 = 668.
  const int P = r.common->fft_size / 2;
  // Three extra calls let the last partition's contribution reach the output inside the compared
  // span.
  const int calls = r.common->num_partitions + 3;
  const std::vector<float> x = random_signal(frames * calls, 7);
  std::vector<float> got_l, got_r;
  std::vector<float> out(2 * frames);
  for (int c = 0; c < calls; ++c) {
    r.period({&src}, {x.data() + c * frames}, out.data(), reverb, attenuation, max_distance);
    got_l.insert(got_l.end(), out.begin(), out.begin() + frames);
    got_r.insert(got_r.end(), out.begin() + frames, out.end());
  }
  // The placement never changes, so the interpolation left after the last period is the one used
  // in every period.
  const halvorn::hrtf_interpolation& ip = src.state.interpolation;
  const int n = frames * calls;
  const std::vector<float> sums = window_sums(frames);
  for (int ear = 0; ear < 2; ++ear) {
    std::vector<float> want(n, 0.0f);
    for (int k = 0; k < 8; ++k) {
      const int d = ip.direction_index[k];
      // Pairs that hrtf_pair_used rejects contribute nothing, because their index is off the grid
      // or their weight is below 0.01.
      if (!halvorn::hrtf_pair_used(d, ip.weight[k])) continue;
      // One block of renderer latency plus where the impulse tap lands after partitioning.
      const int delay = frames + tap_delay(impulse_tap(d, r.taps, ear), frames, P);
      for (int t = delay; t < n; ++t) want[t] += ip.weight[k] * gain * x[t - delay];
    }
    const std::vector<float>& got = ear == 0 ? got_l : got_r;
    for (int t = 0; t < n; ++t) {
      ASSERT_NEAR(got[t], want[t] * sums[t % frames], 2e-5f)
          << "ear " << ear << " sample " << t;
    }
  }
}

TEST(Mixer3d, RendersTheInterpolatedImpulsesOneBlockLate) {
  struct placement_case {
    int frames, quality;
    halvorn::hrtf_placement placement;
    int reverb;
  };
  const placement_case cases[] = {
      {512, 2, {0, 0, 0, 0}, 0},        // one direction, F = P, two partitions
      {512, 1, {20, 10, 130, 0}, 1},    // eight directions
      {480, 3, {-100, -40, 60, 0}, 1},  // F < P: partitions p x F apart
      {960, 4, {170, 75, 250, 0}, 1},
      {1024, 3, {-5, 0, 300, 40}, 1},   // the upper layer does not exist
      {480, 1, {90, 0, 0, 0}, 0},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, quality " << c.quality);
    expect_weighted_impulses(c.frames, c.quality, c.placement, c.reverb);
  }
}

// Each gain case doubles as a worked example. At 200 units with 6 dB per 100 the gain is -12 dB. A
// cap of 100 stops it at -6 dB. In "far part counts" the near 300 plus the far 150 gives 450
// units, and 4.5 × 6 = 27 dB.
TEST(Mixer3d, DistanceAttenuationAndTwoChannelGain) {
  struct gain_case {
    const char* name;
    halvorn::hrtf_placement placement;
    int num_channels, attenuation, max_distance;
    float gain;
  };
  const gain_case cases[] = {
      {"6 dB per 100 at 200", {0, 0, 200, 0}, 1, 6, 300, std::pow(10.0f, -12.0f / 20)},
      {"capped at 100", {0, 0, 200, 0}, 1, 6, 100, std::pow(10.0f, -6.0f / 20)},
      {"cap 0", {0, 0, 200, 0}, 1, 6, 0, 1.0f},
      {"attenuation 0", {0, 0, 200, 0}, 1, 0, 300, 1.0f},
      {"far part counts", {0, 0, 300, 150}, 1, 6, 1000, std::pow(10.0f, -27.0f / 20)},
      {"two channels", {0, 0, 0, 0}, 2, 6, 300, 1.4142135f},
  };
  for (const gain_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_weighted_impulses(512, 1, c.placement, 0, c.num_channels, c.gain, c.attenuation,
                             c.max_distance);
  }
}

// The dropped pair's weight is not spread over the others, so the kept weights sum to less than
// one.
TEST(Mixer3d, PairsBelowTheMinimumWeightAreDroppedWithoutRescaling) {
  rig r(512, 1, true);
  rig_source src(512);
  // Azimuth rest 14, elevation rest 26: the first pair weighs about 0.0089.
  src.placement = {14, -64, 0, 0};
  r.renderer->update_source_in_3d_mixer(src.state, src.placement, 0);
  const halvorn::hrtf_interpolation& ip = src.state.interpolation;
  // These asserts confirm that the placement really yields a first weight in (0, 0.01), which is
  // the case under test.
  ASSERT_LT(ip.weight[0], 0.01f);
  ASSERT_GT(ip.weight[0], 0.0f);

  // Read the weights back off the interpolated left-ear spectrum.
  const int N = r.common->fft_size;
  // The half spectrum is mirrored into the full spectrum and inverse transformed. With impulse
  // tables, each kept pair's weight then appears at its impulse tap in the time-domain response.
  std::vector<Ipp32fc> full(N);
  const int bins = halvorn::half_spectrum_bins(N);
  hvn_copy(src.state.hrtf_left.data(), full.data(), bins);
  hvn_copy_reverse_spectra(full.data(), bins);
  halvorn_FFT fft(N, false);
  std::vector<float> response(N);
  fft.IFFT_no_save(full.data(), response.data(), N);
  float total = 0;
  for (int k = 0; k < 8; ++k) {
    const int d = ip.direction_index[k];
    const float expected = halvorn::hrtf_pair_used(d, ip.weight[k]) ? ip.weight[k] : 0.0f;
    EXPECT_NEAR(response[impulse_tap(d, r.taps, 0)], expected, 1e-6f) << k;
    total += expected;
  }
  float sum = 0;
  for (float v : response) sum += v;
  // The whole response sums to the kept weights alone. A total below 0.995 shows that no rescaling
  // back to one took place.
  EXPECT_NEAR(sum, total, 1e-5f);
  EXPECT_LT(total, 0.995f);
}

TEST(Mixer3d, SpectraAreRecomputedOnlyOnAChange) {
  rig r(480, 1, true);
  rig_source src(480);
  src.placement = {30, 0, 100, 0};
  mixer_3d& m = *r.renderer;
  m.update_source_in_3d_mixer(src.state, src.placement, 1);
  // A value written into bin 0 survives only if the spectra are not rebuilt, so overwriting it is
  // the sign of a recomputation.
  const Ipp32fc marker{123.0f, 0.0f};
  auto mark = [&] { src.state.hrtf_left[0] = marker; };
  auto recomputed = [&] { return src.state.hrtf_left[0].re != marker.re; };

  mark();
  m.update_source_in_3d_mixer(src.state, src.placement, 1);
  EXPECT_FALSE(recomputed()) << "unchanged";

  m.update_source_in_3d_mixer(src.state, src.placement, 0);
  EXPECT_TRUE(recomputed()) << "reverb switched off";
  EXPECT_EQ(src.state.reverb_state, 0);

  // Changing the azimuth without setting position_changed leaves the spectra stale. The renderer
  // reacts to the flag, not to a different placement.
  mark();
  src.placement.azimuth = 45;
  m.update_source_in_3d_mixer(src.state, src.placement, 0);
  EXPECT_FALSE(recomputed()) << "a move the mixer did not flag";

  // A flagged move rebuilds the spectra and clears the flag.
  src.state.position_changed = 1;
  m.update_source_in_3d_mixer(src.state, src.placement, 0);
  EXPECT_TRUE(recomputed()) << "flagged move";
  EXPECT_EQ(src.state.position_changed, 0);

  // Releasing the spectra forces them to be rebuilt on the next update, and an update after that
  // with no change keeps them.
  src.state.release_spectra();
  EXPECT_FALSE(src.state.has_spectra());
  m.update_source_in_3d_mixer(src.state, src.placement, 0);
  ASSERT_TRUE(src.state.has_spectra()) << "the next 3D period brings them back";
  mark();
  m.update_source_in_3d_mixer(src.state, src.placement, 0);
  EXPECT_FALSE(recomputed());
}

// The renderer against the plain computation on random tables, with several
// sources that move, pause, change reverb and carry two channels.
TEST(Mixer3d, MatchesTheStraightforwardRendererOnRandomInput) {
  struct size_case {
    int frames, quality;
  };
  const size_case sizes[] = {{480, 1}, {512, 2}, {480, 3}, {960, 3}, {1024, 2}};
  for (const size_case& sz : sizes) {
    SCOPED_TRACE(testing::Message() << sz.frames << " frames, quality " << sz.quality);
    const int F = sz.frames;
    rig r(F, sz.quality, false, 11);
    reference_3d_mixer ref(r.left.data(), r.right.data(), r.taps, r.common->fft_size,
                           r.common->num_partitions, F);
    constexpr int kSources = 3;
    std::vector<std::unique_ptr<rig_source>> ours;
    std::vector<std::unique_ptr<reference_source>> theirs;
    for (int i = 0; i < kSources; ++i) {
      ours.push_back(std::make_unique<rig_source>(F));
      theirs.push_back(
          std::make_unique<reference_source>(F, r.common->fft_size, r.common->num_partitions));
      ours[i]->num_channels = theirs[i]->num_channels = i == 1 ? 2 : 1;
    }
    const int calls = 12;
    const std::vector<float> x = random_signal(F * calls * kSources, 3);
    std::vector<float> got(2 * F), want(2 * F);
    float worst = 0, peak = 0;
    for (int c = 0; c < calls; ++c) {
      const int reverb = c < 6 ? 1 : 0;
      const int attenuation = c % 5 == 4 ? 0 : 6;
      std::vector<const float*> blocks;
      for (int i = 0; i < kSources; ++i) {
        rig_source& o = *ours[i];
        reference_source& t = *theirs[i];
        // Source i moves on every third call, starting at call i. Each move sets position_changed
        // in both renderers.
        if (c % 3 == i) {  // a move, as the mixer's setters record it
          o.placement = {(c * 47 + i * 80) % 360 - 180, (c * 29 + i * 17) % 181 - 90,
                         (c * 71 + i * 40) % 301, i == 2 ? 25 * c : 0};
          // A far distance is kept only when the near distance is 300, the last layer.
          if (o.placement.near_distance < 300) o.placement.far_distance = 0;
          o.state.position_changed = 1;
          t.position_changed = true;
          t.azimuth = o.placement.azimuth;
          t.elevation = o.placement.elevation;
          t.near_distance = o.placement.near_distance;
          t.far_distance = o.placement.far_distance;
        }
        // Source 2 supplies no block in calls 4 and 5, which exercises the path where a source is
        // updated but not convolved.
        const bool active = !(i == 2 && (c == 4 || c == 5));
        const float* b = x.data() + (c * kSources + i) * F;
        blocks.push_back(active ? b : nullptr);
        t.has_data = active;
        if (active) hvn_copy(b, t.block.data(), F);
      }
      std::vector<rig_source*> os;
      std::vector<reference_source*> ts;
      for (int i = 0; i < kSources; ++i) {
        os.push_back(ours[i].get());
        ts.push_back(theirs[i].get());
      }
      // Both renderers get the same reverb, attenuation and a maximum distance of 250.
      r.period(os, blocks, got.data(), reverb, attenuation, 250);
      ref.process(want.data(), ts, reverb, attenuation, 250);
      worst = std::fmax(worst, max_abs_difference(got.data(), want.data(), 2 * F));
      peak = std::fmax(peak, max_abs(want.data(), 2 * F));
    }
    EXPECT_GT(peak, 1.0f);
    // The allowed error grows with the number of partitions, since each partition adds its own
    // rounding to the sum.
    EXPECT_LE(worst, 2e-6f * peak * r.common->num_partitions) << "peak " << peak;
  }
}

TEST(Mixer3d, ResetSilencesWhatIsStillInTheLines) {
  rig r(512, 3, true);
  rig_source src(512);
  const std::vector<float> x = random_signal(512, 5);
  std::vector<float> out(1024);
  // The second period has no input but still outputs the tail of the first block, because of the
  // one-block latency.
  r.period({&src}, {x.data()}, out.data());
  r.period({&src}, {nullptr}, out.data());
  EXPECT_GT(max_abs(out.data(), 1024), 0.0f);
  // After reset, five periods with no input must be fully silent, so nothing of the first block
  // stays queued.
  r.renderer->reset();
  for (int c = 0; c < 5; ++c) {
    r.period({&src}, {nullptr}, out.data());
    EXPECT_EQ(max_abs(out.data(), 1024), 0.0f) << c;
  }
}

// A 1024-frame renderer on a common object built for 480 frames is refused, as is a zero block
// length.
TEST(Mixer3d, RefusesABlockLongerThanAPartition) {
  fixture_common common(480, 1);
  EXPECT_THROW(mixer_3d(common.get(), 1024), std::invalid_argument);
  EXPECT_THROW(mixer_3d(common.get(), 0), std::invalid_argument);
}

}  // namespace
