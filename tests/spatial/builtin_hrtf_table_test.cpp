// The built-in HRTF set as linked into the library: layout, the cues the
// renderer relies on, and the distance layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatial/halvorn_builtin_tables.h"
#include "spatial/support/response_measures.h"

namespace halvorn {
namespace {

using test::energy;
using test::energy_db;
using test::main_peak;

constexpr int ms_5 = 240;        // taps in 5 ms at 48 kHz
constexpr int direct_end = 160;  // the direct sound is over, the first reflection not yet there

int direction(int layer, int elevation_index, int azimuth_index) {
  return layer * hrtf_elevations * hrtf_azimuths + elevation_index * hrtf_azimuths + azimuth_index;
}
const float* left(int d) { return j_l_irs + static_cast<long>(d) * hrtf_taps; }
const float* right(int d) { return j_r_irs + static_cast<long>(d) * hrtf_taps; }

float max_abs_difference(const float* a, const float* b, int begin, int end) {
  float m = 0.0f;
  for (int i = begin; i < end; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

float peak_magnitude(const float* x, int n) { return std::fabs(x[main_peak(x, n)]); }

TEST(BuiltinHrtfTable, SizesAlignmentAndFiniteValues) {
  static_assert(sizeof(j_l_irs) == 672ul * 8192 * 4 && sizeof(j_r_irs) == sizeof(j_l_irs));
  static_assert(hrtf_directions == 672 && hrtf_taps == 8192);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(j_l_irs) % builtin_table_alignment, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(j_r_irs) % builtin_table_alignment, 0u);
  for (const float* table : {j_l_irs, j_r_irs}) {
    long bad = 0;
    for (long i = 0; i < hrtf_table_floats; ++i) bad += std::isfinite(table[i]) ? 0 : 1;
    EXPECT_EQ(bad, 0);
  }
  // Every direction carries sound in both ears.
  for (int d = 0; d < hrtf_directions; ++d) {
    ASSERT_GT(energy(left(d), 0, hrtf_taps), 1e-4) << d;
    ASSERT_GT(energy(right(d), 0, hrtf_taps), 1e-4) << d;
  }
}

TEST(BuiltinHrtfTable, StraightUpAndDownHoldOnePairForEveryAzimuth) {
  for (int layer = 0; layer < hrtf_layers; ++layer)
    for (int e : {0, 6})
      for (int a = 1; a < hrtf_azimuths; ++a) {
        const int d0 = direction(layer, e, 0), d = direction(layer, e, a);
        EXPECT_EQ(std::memcmp(left(d), left(d0), hrtf_taps * sizeof(float)), 0) << "layer " << layer << " el " << e << " az " << a;
        EXPECT_EQ(std::memcmp(right(d), right(d0), hrtf_taps * sizeof(float)), 0) << "layer " << layer << " el " << e << " az " << a;
      }
}

TEST(BuiltinHrtfTable, LeftEarAtAzimuthIsRightEarAtMirroredAzimuth) {
  // The measured set is mirror-symmetric; so is everything made from it
  // except the reverberation of the far layers (the room is not symmetric,
  // and the tail differs between the ears on purpose). Those layers are
  // compared up to 4 ms, before the side walls and the tail answer.
  for (int layer = 0; layer < hrtf_layers; ++layer) {
    const int end = layer < 2 ? hrtf_taps : 192;
    for (int e = 0; e < hrtf_elevations; ++e)
      for (int a = 0; a < hrtf_azimuths; ++a) {
        const int d = direction(layer, e, a), m = direction(layer, e, (hrtf_azimuths - a) % hrtf_azimuths);
        const float scale = std::max(peak_magnitude(left(d), end), peak_magnitude(right(m), end));
        EXPECT_LE(max_abs_difference(left(d), right(m), 0, end), 1e-5f * scale)
            << "layer " << layer << " el " << e << " az " << a;
      }
  }
}

TEST(BuiltinHrtfTable, AzimuthsRunClockwiseFromTheFront) {
  // Index 6 is the listener's right, 18 the left; 0 is in front, where the
  // pinnae let more through than from behind (index 12).
  const int layer = 1, e = 3;
  for (int a = 1; a < 12; ++a) {
    const int d = direction(layer, e, a);
    EXPECT_GT(energy(right(d), 0, hrtf_taps), energy(left(d), 0, hrtf_taps)) << a;
  }
  const int front = direction(layer, e, 0), back = direction(layer, e, 12);
  EXPECT_GT(energy_db(energy(left(front), 0, hrtf_taps), energy(left(back), 0, hrtf_taps)), 1.0);
}

TEST(BuiltinHrtfTable, NearLayerCuesAtTheRight) {
  const int near = direction(0, 3, 6), far = direction(1, 3, 6);
  const double near_ild = energy_db(energy(right(near), 0, hrtf_taps), energy(left(near), 0, hrtf_taps));
  const double far_ild = energy_db(energy(right(far), 0, hrtf_taps), energy(left(far), 0, hrtf_taps));
  EXPECT_NEAR(near_ild, 27.0, 2.0);
  EXPECT_GT(near_ild, far_ild + 10.0);
  const int lag = main_peak(left(near), hrtf_taps) - main_peak(right(near), hrtf_taps);
  EXPECT_GE(lag, 30);
  EXPECT_LE(lag, 40);
}

TEST(BuiltinHrtfTable, NearerEarPeaksNearTap46InEveryDirection) {
  // The direct sound is aligned on its onset, which keeps neighbouring
  // directions coherent for the renderer's interpolation; the main peak
  // follows the onset by a direction-dependent few samples.
  for (int d = 0; d < hrtf_directions; ++d) {
    const bool right_nearer = energy(right(d), 0, direct_end) >= energy(left(d), 0, direct_end);
    const int peak = main_peak(right_nearer ? right(d) : left(d), hrtf_taps);
    EXPECT_LE(std::abs(peak - 46), 8) << "direction " << d;
  }
}

TEST(BuiltinHrtfTable, FarLayersAddReverberationAndWeakenTheDirectSound) {
  for (int slot = 0; slot < hrtf_elevations * hrtf_azimuths; ++slot) {
    double late[hrtf_layers], direct[hrtf_layers], total[hrtf_layers];
    for (int layer = 0; layer < hrtf_layers; ++layer) {
      const int d = layer * hrtf_elevations * hrtf_azimuths + slot;
      late[layer] = energy(left(d), ms_5, hrtf_taps) + energy(right(d), ms_5, hrtf_taps);
      direct[layer] = energy(left(d), 0, direct_end) + energy(right(d), 0, direct_end);
      total[layer] = energy(left(d), 0, hrtf_taps) + energy(right(d), 0, hrtf_taps);
    }
    // Layers 0 and 1 are mostly direct sound.
    EXPECT_LT(late[0], 0.03 * total[0]) << slot;
    EXPECT_LT(late[1], 0.03 * total[1]) << slot;
    EXPECT_GT(late[2], 4.0 * late[1]) << slot;
    EXPECT_GT(late[3], 1.5 * late[2]) << slot;
    EXPECT_LT(direct[3], 0.7 * direct[1]) << slot;
  }
}

TEST(BuiltinHrtfTable, ReverberationIsSharedByTheDirectionsOfALayerAndEndsEarly) {
  // After the direct part (1024 taps), every direction of a far layer holds
  // the same response, so interpolating between directions cannot comb-filter.
  for (int layer = 2; layer < hrtf_layers; ++layer) {
    const int first = direction(layer, 0, 0);
    for (int d = first + 1; d < first + hrtf_elevations * hrtf_azimuths; ++d) {
      ASSERT_EQ(std::memcmp(left(d) + 1024, left(first) + 1024, (hrtf_taps - 1024) * sizeof(float)), 0) << d;
      ASSERT_EQ(std::memcmp(right(d) + 1024, right(first) + 1024, (hrtf_taps - 1024) * sizeof(float)), 0) << d;
    }
  }
  // It decays to silence well before the end of the response.
  for (int d = 0; d < hrtf_directions; ++d) {
    ASSERT_EQ(energy(left(d), 6144, hrtf_taps), 0.0) << d;
    ASSERT_EQ(energy(right(d), 6144, hrtf_taps), 0.0) << d;
  }
  const int d = direction(3, 3, 0);
  EXPECT_LT(energy(left(d), 4096, 6144), 1e-3 * energy(left(d), ms_5, 2048));
}

TEST(BuiltinHrtfTable, TheTailDecaysFasterAtHighFrequencies) {
  // Energy below 1 kHz and above 4 kHz of the tail in two windows: the highs
  // lose more from the first to the second.
  const float* x = left(direction(3, 3, 0));
  auto band_energy = [&](int begin, double lo, double hi) {
    double e = 0.0;
    for (double f = lo; f <= hi; f *= 1.1) e += std::norm(test::spectrum_at(x + begin, 1024, f));
    return e;
  };
  const double low_drop = energy_db(band_energy(1024, 150.0, 1000.0), band_energy(3072, 150.0, 1000.0));
  const double high_drop = energy_db(band_energy(1024, 4000.0, 12000.0), band_energy(3072, 4000.0, 12000.0));
  EXPECT_GT(high_drop, low_drop + 6.0);
}

}  // namespace
}  // namespace halvorn
