// The built-in loudspeaker cross-talk filters as linked into the library,
// checked against the rigid-sphere speaker-to-ear matrix they invert.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_sphere_head.h"
#include "spatial/support/response_measures.h"

namespace halvorn {
namespace {

using test::main_peak;
using test::spectrum_at;

const float* row(const float* table, int angle) { return table + static_cast<long>(angle) * speaker_filter_taps; }

TEST(BuiltinSpeakerFilters, SizesAlignmentAndSymmetricPair) {
  static_assert(sizeof(ltol_speaker_irs) == 90ul * 2048 * 4);
  for (const float* t : {ltol_speaker_irs, ltor_speaker_irs, rtol_speaker_irs, rtor_speaker_irs})
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t) % builtin_table_alignment, 0u);
  const std::size_t bytes = speaker_table_floats * sizeof(float);
  // The set-up is symmetric: each input's direct and cross filters are alike.
  EXPECT_EQ(std::memcmp(ltol_speaker_irs, rtor_speaker_irs, bytes), 0);
  EXPECT_EQ(std::memcmp(ltor_speaker_irs, rtol_speaker_irs, bytes), 0);
  // Rows 0, 1 and 2 hold the filters of 2 degrees.
  for (const float* t : {ltol_speaker_irs, ltor_speaker_irs})
    for (int a : {0, 1})
      EXPECT_EQ(std::memcmp(row(t, a), row(t, 2), speaker_filter_taps * sizeof(float)), 0) << a;
  for (long i = 0; i < speaker_table_floats; ++i) {
    ASSERT_TRUE(std::isfinite(ltol_speaker_irs[i]));
    ASSERT_TRUE(std::isfinite(ltor_speaker_irs[i]));
  }
}

TEST(BuiltinSpeakerFilters, CancelCrossTalkFrom300HzTo6kHz) {
  // Ear signals of the filtered pair: left ear = Hi * left speaker + Hc * right
  // speaker and the other way round, speakers fed through the filter matrix.
  for (int angle = 5; angle <= 60; ++angle) {
    double worst_level = 0.0, worst_separation = 1e9;
    for (double f = 300.0; f <= 6000.0 * 1.0001; f *= std::pow(2.0, 1.0 / 12.0)) {
      const auto h = sphere_speaker_to_ear(f, angle);
      const auto ltol = spectrum_at(row(ltol_speaker_irs, angle), speaker_filter_taps, f);
      const auto ltor = spectrum_at(row(ltor_speaker_irs, angle), speaker_filter_taps, f);
      const auto rtol = spectrum_at(row(rtol_speaker_irs, angle), speaker_filter_taps, f);
      const auto rtor = spectrum_at(row(rtor_speaker_irs, angle), speaker_filter_taps, f);
      const std::complex<double> left_in_left = h.ipsilateral * ltol + h.contralateral * ltor;
      const std::complex<double> left_in_right = h.contralateral * ltol + h.ipsilateral * ltor;
      const std::complex<double> right_in_right = h.ipsilateral * rtor + h.contralateral * rtol;
      const std::complex<double> right_in_left = h.contralateral * rtor + h.ipsilateral * rtol;
      for (const auto& [wanted, leaked] : {std::pair{left_in_left, left_in_right}, std::pair{right_in_right, right_in_left}}) {
        const double level = 20.0 * std::log10(std::abs(wanted));
        const double separation = 20.0 * std::log10(std::abs(wanted) / std::abs(leaked));
        if (std::fabs(level) > std::fabs(worst_level)) worst_level = level;
        worst_separation = std::min(worst_separation, separation);
      }
    }
    EXPECT_LE(std::fabs(worst_level), 1.5) << "angle " << angle;
    EXPECT_GT(worst_separation, 20.0) << "angle " << angle;
  }
}

TEST(BuiltinSpeakerFilters, DirectPeakAtTheModellingDelayCrossPeakOpposite) {
  float previous_cross = 1e9f;
  for (int angle = 2; angle < speaker_filter_angles; ++angle) {
    const float* d = row(ltol_speaker_irs, angle);
    const float* x = row(ltor_speaker_irs, angle);
    const int dp = main_peak(d, speaker_filter_taps), xp = main_peak(x, speaker_filter_taps);
    EXPECT_NEAR(dp, 978, 4) << "angle " << angle;
    EXPECT_LT(d[dp] * x[xp], 0.0f) << "angle " << angle;
    EXPECT_GT(xp, dp) << "angle " << angle;  // the cross path comes around the head
    // The cross peak weakens as the angle grows.
    if (angle % 10 == 0 && angle <= 60) {
      EXPECT_LT(std::fabs(x[xp]), previous_cross) << "angle " << angle;
      previous_cross = std::fabs(x[xp]);
    }
  }
}

}  // namespace
}  // namespace halvorn
