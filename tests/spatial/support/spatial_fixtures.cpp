/*
 * Builds test inputs for the spatial renderers: a common object configured for 48 kHz stereo,
 * impulse and noise response tables, seeded noise signals and error measures. Tables and signals
 * repeat exactly for a given seed, since mt19937 is fully specified.
 */
#include "spatial_fixtures.h"

#include <cmath>
#include <random>

#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "spatial/halvorn_hrtf_interpolation.h"

namespace spatial_test {

fixture_common::fixture_common(int frames, int spatial_quality)
    : common(halvorn_make_common_object(
          hvn_library_configuration{48000, frames, 2, false, spatial_quality})) {}

fixture_common::~fixture_common() {
  // Releases both the HRTF and the cross-talk datasets held by the common object.
  mixer_3d::free_hrtf_dataset(&common);
  halvorn_xtc::free_cross_talk_dataset(&common);
}

int impulse_tap(int direction, int taps, int ear) {
  // Distinct taps for neighbouring directions, offset between the ears, and
  // spread over every partition.
  return (direction * 37 + ear * 5 + 1) % taps;
}

std::vector<float> impulse_table(int taps, int ear) {
  std::vector<float> t(static_cast<std::size_t>(halvorn::hrtf_grid_directions) * taps, 0.0f);
  for (int d = 0; d < halvorn::hrtf_grid_directions; ++d) {
    t[static_cast<std::size_t>(d) * taps + impulse_tap(d, taps, ear)] = 1.0f;
  }
  return t;
}

std::vector<float> random_table(int rows, int taps, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> t(static_cast<std::size_t>(rows) * taps);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < taps; ++i) {
      // The envelope falls from 1 at tap 0 toward e^-3 at the end of each response.
      t[static_cast<std::size_t>(r) * taps + i] = u(rng) * std::exp(-3.0f * i / taps);
    }
  }
  return t;
}

std::vector<float> random_signal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

float max_abs(const float* x, int n) {
  float m = 0.0f;
  // fmax ignores a NaN operand, so NaN samples do not show in the result; n <= 0 gives 0.
  for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(x[i]));
  return m;
}

float max_abs_difference(const float* a, const float* b, int n) {
  float m = 0.0f;
  for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

}  // namespace spatial_test
