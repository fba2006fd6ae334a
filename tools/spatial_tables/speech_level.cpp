#include "speech_level.h"

#include <cmath>
#include <complex>

#include "direct_grid.h"
#include "fft.h"
#include "long_term_speech_spectrum.h"
#include "spatial/halvorn_mixer_gains.h"

namespace halvorn::tables {
namespace {

constexpr int analysis_size = 8192;  // 5.9 Hz bins, finer than the lowest third-octave band
constexpr int horizontal_row = 3;    // elevation index of 0 degrees

struct biquad {
  double b0, b1, b2, a1, a2;
};
// The K-weighting of a loudness meter at 48 kHz: a high shelf (about +4 dB
// above 2 kHz, the head's effect on what a listener hears) and a high-pass.
constexpr biquad k_shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                         0.73248077421585};
constexpr biquad k_high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

double power_gain(const biquad& f, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / output_rate);  // z^-1
  const std::complex<double> num = f.b0 + z1 * (f.b1 + z1 * f.b2);
  const std::complex<double> den = 1.0 + z1 * (f.a1 + z1 * f.a2);
  return std::norm(num / den);
}

double k_weighting(double hz) { return power_gain(k_shelf, hz) * power_gain(k_high_pass, hz); }

}  // namespace

double speech_loudness_gain(const std::vector<hrir_pair>& pairs, const std::vector<double>& eq) {
  const int n = analysis_size, bins = n / 2 + 1;
  const double bin_hz = bin_frequency(1, n, output_rate);

  // Both ears' power through the filter, averaged over the row's azimuths:
  // what a listener's two channels add up to for a talker on the circle.
  const complex_vector filter = real_spectrum(eq, n);
  std::vector<double> circle(bins, 0.0);
  for (int a = 0; a < grid_azimuths; ++a) {
    const hrir_pair& p = pairs[horizontal_row * grid_azimuths + a];
    for (const auto* ear : {&p.left, &p.right}) {
      const complex_vector s = real_spectrum(*ear, n);
      for (int k = 0; k < bins; ++k) circle[k] += std::norm(s[k] * filter[k]) / grid_azimuths;
    }
  }

  // Each band's speech power spread evenly over its bins, K-weighted; the
  // plain mix passes it unfiltered to both channels.
  const double half_band = std::pow(2.0, 1.0 / 6.0);
  double through_pairs = 0.0, plain = 0.0;
  for (const tools::third_octave_level& band : tools::long_term_speech_spectrum) {
    double pairs_sum = 0.0, plain_sum = 0.0;
    int count = 0;
    for (int k = static_cast<int>(std::ceil(band.hz / half_band / bin_hz));
         k < bins && k * bin_hz < band.hz * half_band; ++k) {
      const double w = k_weighting(k * bin_hz);
      pairs_sum += w * circle[k];
      plain_sum += w;
      ++count;
    }
    const double power = std::pow(10.0, band.db / 10.0) / count;
    through_pairs += power * pairs_sum;
    plain += power * plain_sum;
  }
  through_pairs *= double(binaural_gain) * binaural_gain;
  plain *= 2.0 * double(mono_to_stereo_gain) * mono_to_stereo_gain;
  return std::sqrt(plain / through_pairs);
}

}  // namespace halvorn::tables
