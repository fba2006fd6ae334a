// The built-in HRTF set as linked into the library: layout, the cues the
// renderer relies on, and the distance layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/halvorn_transform.h"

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
  // About 27 dB unequalised; the equaliser weights the bands differently
  // but leaves every band's difference as it was.
  EXPECT_GT(near_ild, 25.0);
  EXPECT_LT(near_ild, 35.0);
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
  // After the direct part (1024 taps, lengthened to 2048 by the diffuse-field
  // equaliser), every direction of a far layer holds the same response, so
  // interpolating between directions cannot comb-filter.
  constexpr int direct_taps = 2048;
  for (int layer = 2; layer < hrtf_layers; ++layer) {
    const int first = direction(layer, 0, 0);
    for (int d = first + 1; d < first + hrtf_elevations * hrtf_azimuths; ++d) {
      ASSERT_EQ(std::memcmp(left(d) + direct_taps, left(first) + direct_taps, (hrtf_taps - direct_taps) * sizeof(float)), 0) << d;
      ASSERT_EQ(std::memcmp(right(d) + direct_taps, right(first) + direct_taps, (hrtf_taps - direct_taps) * sizeof(float)), 0) << d;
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


// The diffuse-field equalisation, against the same set made without it.

constexpr int spectrum_size = 8192;  // 5.9 Hz bins
constexpr int bins = spectrum_size / 2 + 1;

// The generator's --unequalised output of this build.
class unequalised_set {
 public:
  unequalised_set() : left(read("j_l_irs")), right(read("j_r_irs")) {}
  const float* left_ear(int d) const { return left.data() + static_cast<long>(d) * hrtf_taps; }
  const float* right_ear(int d) const { return right.data() + static_cast<long>(d) * hrtf_taps; }
  static const unequalised_set& get() {
    static const unequalised_set set;
    return set;
  }

 private:
  static std::vector<float> read(const std::string& name) {
    std::vector<float> data(static_cast<std::size_t>(hrtf_table_floats));
    std::ifstream in(std::string(HALVORN_UNEQUALISED_TABLES_DIR) + "/" + name + ".bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    if (!in) data.clear();
    return data;
  }
  std::vector<float> left, right;
};

// Power spectrum of one response over all its taps, bins 0 ... size/2.
std::vector<double> power_spectrum(const float* x) {
  static halvorn_FFT fft(spectrum_size, true);
  std::vector<Ipp32fc> s(spectrum_size);
  fft.RFFT(x, hrtf_taps, s.data(), spectrum_size);
  std::vector<double> p(bins);
  for (int k = 0; k < bins; ++k) p[k] = double(s[k].re) * s[k].re + double(s[k].im) * s[k].im;
  return p;
}

double bin_hz(int k) { return 48000.0 * k / spectrum_size; }

// Share of the sphere of a direction of elevation row e: its row stands for
// the band of +-15 degrees around it (the caps above 75 degrees at the poles).
double solid_angle_share(int e) {
  const double el = (30.0 * e - 90.0) * M_PI / 180.0, half = 15.0 * M_PI / 180.0;
  const double top = std::min(el + half, M_PI / 2), bottom = std::max(el - half, -M_PI / 2);
  return 0.5 * (std::sin(top) - std::sin(bottom)) / hrtf_azimuths;
}

// Diffuse-field power of one layer: both ears, weighted by solid angle.
template <class Ears>
std::vector<double> diffuse_field_power(int layer, Ears ears) {
  std::vector<double> sum(bins, 0.0);
  for (int e = 0; e < hrtf_elevations; ++e)
    for (int a = 0; a < hrtf_azimuths; ++a) {
      const int d = direction(layer, e, a);
      for (const float* x : {ears.first(d), ears.second(d)}) {
        const std::vector<double> p = power_spectrum(x);
        for (int k = 0; k < bins; ++k) sum[k] += 0.5 * solid_angle_share(e) * p[k];
      }
    }
  return sum;
}

// Third-octave-smoothed level in dB at f.
double smoothed_db(const std::vector<double>& power, double f) {
  const double half_band = std::pow(2.0, 1.0 / 6.0);
  const int lo = static_cast<int>(std::floor(f / half_band / bin_hz(1)));
  const int hi = static_cast<int>(std::ceil(f * half_band / bin_hz(1)));
  double sum = 0.0;
  for (int k = lo; k <= hi; ++k) sum += power[k];
  return 10.0 * std::log10(sum / (hi - lo + 1));
}

struct flatness {
  double low_db, high_db, at_2500_db, at_200_500_db;  // against 1 kHz; extremes over 200 Hz-10 kHz
};

flatness measure_flatness(const std::vector<double>& power) {
  flatness out{1e9, -1e9, 0.0, 0.0};
  const double ref = smoothed_db(power, 1000.0);
  for (double f = 200.0; f <= 10000.0; f *= std::pow(2.0, 1.0 / 24.0)) {
    const double level = smoothed_db(power, f) - ref;
    out.low_db = std::min(out.low_db, level);
    out.high_db = std::max(out.high_db, level);
  }
  out.at_2500_db = smoothed_db(power, 2500.0) - ref;
  double sum = 0.0;
  int n = 0;
  for (double f = 200.0; f <= 500.0; f *= std::pow(2.0, 1.0 / 24.0), ++n) sum += smoothed_db(power, f) - ref;
  out.at_200_500_db = sum / n;
  return out;
}

struct built_in_ears {
  const float* first(int d) const { return left(d); }
  const float* second(int d) const { return right(d); }
};
struct unequalised_ears {
  const float* first(int d) const { return unequalised_set::get().left_ear(d); }
  const float* second(int d) const { return unequalised_set::get().right_ear(d); }
};

class BuiltinHrtfTableEqualisation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unequalised_set::get().left_ear(0) != nullptr);
    ASSERT_GT(energy(unequalised_set::get().left_ear(0), 0, hrtf_taps), 0.0)
        << "the unequalised set was not generated";
  }
};

// Within +-2 dB from 200 Hz to 10 kHz for the direct layer that a listener
// without reverberation hears; the unequalised set has its ear-canal
// resonance there (about +15 dB at 2.5 kHz).
TEST_F(BuiltinHrtfTableEqualisation, DiffuseFieldAverageIsFlat) {
  for (int layer = 0; layer < hrtf_layers; ++layer) {
    const flatness before = measure_flatness(diffuse_field_power(layer, unequalised_ears{}));
    const flatness after = measure_flatness(diffuse_field_power(layer, built_in_ears{}));
    std::cout << "layer " << layer << " diffuse field, 200 Hz-10 kHz against 1 kHz: before "
              << before.low_db << " to " << before.high_db << " dB (2.5 kHz " << before.at_2500_db
              << ", 200-500 Hz " << before.at_200_500_db << "), after " << after.low_db << " to "
              << after.high_db << " dB (2.5 kHz " << after.at_2500_db << ", 200-500 Hz "
              << after.at_200_500_db << ")\n";
    if (layer == 1) {
      EXPECT_GT(before.at_2500_db, 10.0);
      EXPECT_GE(after.low_db, -2.0);
      EXPECT_LE(after.high_db, 2.0);
    }
  }
}

// One filter for both ears of every direction: the level difference per
// octave and the interaural delay of each direction stay as they were.
TEST_F(BuiltinHrtfTableEqualisation, InterauralCuesAreUnchanged) {
  const unequalised_set& before = unequalised_set::get();
  const double centres[] = {125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  // The level difference at every frequency, averaged over the octave in
  // dB. (A ratio of band energies would weight the frequencies of a band by
  // the spectrum itself, which the equaliser changes on purpose.)
  auto band_ild = [](const std::vector<double>& l, const std::vector<double>& r, double centre) {
    double sum = 0.0;
    int n = 0;
    for (int k = 1; k < bins; ++k)
      if (bin_hz(k) >= centre / std::sqrt(2.0) && bin_hz(k) < std::min(centre * std::sqrt(2.0), 18000.0)) {
        sum += 10.0 * std::log10(r[k] / l[k]);
        ++n;
      }
    return sum / n;
  };
  auto band_energy_ild = [](const std::vector<double>& l, const std::vector<double>& r, double centre) {
    double el = 0.0, er = 0.0;
    for (int k = 1; k < bins; ++k)
      if (bin_hz(k) >= centre / std::sqrt(2.0) && bin_hz(k) < std::min(centre * std::sqrt(2.0), 18000.0)) {
        el += l[k];
        er += r[k];
      }
    return 10.0 * std::log10(er / el);
  };
  double worst_energy_ild = 0.0;
  auto lag = [](const float* l, const float* r) {
    int best_lag = 0;
    double best = -1e300;
    for (int lag = -48; lag <= 48; ++lag) {
      double s = 0.0;
      for (int i = std::max(0, lag); i < 2048 && i - lag < 2048; ++i) s += double(l[i]) * r[i - lag];
      if (s > best) best = s, best_lag = lag;
    }
    return best_lag;
  };
  double worst_ild = 0.0;
  int worst_itd = 0;
  // The far layers hold layer 1's direct sound (see below), so layers 0 and
  // 1 carry every direction's cues.
  for (int d = 0; d < 2 * hrtf_elevations * hrtf_azimuths; ++d) {
    const auto l0 = power_spectrum(before.left_ear(d)), r0 = power_spectrum(before.right_ear(d));
    const auto l1 = power_spectrum(left(d)), r1 = power_spectrum(right(d));
    for (double c : centres) {
      const double change = std::fabs(band_ild(l1, r1, c) - band_ild(l0, r0, c));
      worst_ild = std::max(worst_ild, change);
      EXPECT_LE(change, 0.1) << "direction " << d << ", octave " << c << " Hz";
      worst_energy_ild = std::max(
          worst_energy_ild, std::fabs(band_energy_ild(l1, r1, c) - band_energy_ild(l0, r0, c)));
    }
    const int itd_change = std::abs(lag(left(d), right(d)) - lag(before.left_ear(d), before.right_ear(d)));
    worst_itd = std::max(worst_itd, itd_change);
    EXPECT_LE(itd_change, 1) << "direction " << d;
  }
  std::cout << "largest change over layers 0 and 1: ILD per octave " << worst_ild
            << " dB, ITD " << worst_itd << " samples; ratio of octave energies " << worst_energy_ild
            << " dB\n";
}

// A far layer is layer 1's direct sound, scaled, plus one reverberation
// shared by all its directions: the difference between the two is the same
// response for every direction.
TEST_F(BuiltinHrtfTableEqualisation, FarLayersAreLayerOneDirectSoundPlusSharedReverberation) {
  const double direct_gain[] = {0.8, 0.65};
  for (int layer = 2; layer < hrtf_layers; ++layer) {
    const int first = direction(layer, 0, 0), first_direct = direction(1, 0, 0);
    for (int slot = 1; slot < hrtf_elevations * hrtf_azimuths; ++slot) {
      const int d = direction(layer, 0, 0) + slot, d1 = first_direct + slot;
      float worst = 0.0f, scale = 0.0f;
      for (int i = 0; i < hrtf_taps; ++i) {
        const double shared_l = left(d)[i] - direct_gain[layer - 2] * left(d1)[i];
        const double first_l = left(first)[i] - direct_gain[layer - 2] * left(first_direct)[i];
        worst = std::max(worst, static_cast<float>(std::fabs(shared_l - first_l)));
        scale = std::max(scale, std::fabs(left(d1)[i]));
      }
      ASSERT_LE(worst, 1e-5f * scale) << "layer " << layer << " slot " << slot;
    }
  }
}

}  // namespace
}  // namespace halvorn
