#include "diffuse_field.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft.h"
#include "speech_level.h"

namespace halvorn::tables {
namespace {

constexpr int analysis_size = 8192;  // 5.9 Hz bins
constexpr double smoothing_octaves = 1.0 / 3.0;
constexpr double band_low_hz = 100.0, band_high_hz = 16000.0;
constexpr double reference_hz = 1000.0;
// Most the equaliser may boost or cut anywhere, and the most it may boost
// outside the band, where the measurement says little.
constexpr double max_boost_db = 12.0, max_cut_db = 24.0, max_boost_outside_db = 6.0;
constexpr int fade_taps = 256;

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

}  // namespace

std::vector<double> slot_weights() {
  std::vector<double> w(grid_slots);
  for (int e = 0; e < grid_elevations; ++e) {
    const double el = grid_elevation_deg(e) * M_PI / 180.0, half = 15.0 * M_PI / 180.0;
    const double top = std::min(el + half, M_PI / 2), bottom = std::max(el - half, -M_PI / 2);
    const double share = 0.5 * (std::sin(top) - std::sin(bottom)) / grid_azimuths;
    for (int a = 0; a < grid_azimuths; ++a) w[e * grid_azimuths + a] = share;
  }
  return w;
}

std::vector<double> diffuse_field_power(const std::vector<hrir_pair>& pairs, int n) {
  const std::vector<double> w = slot_weights();
  std::vector<double> power(n / 2 + 1, 0.0);
  for (int slot = 0; slot < grid_slots; ++slot)
    for (const auto* ear : {&pairs[slot].left, &pairs[slot].right}) {
      const complex_vector s = real_spectrum(*ear, n);
      for (int k = 0; k <= n / 2; ++k) power[k] += 0.5 * w[slot] * std::norm(s[k]);
    }
  return power;
}

std::vector<double> diffuse_field_equaliser(const std::vector<hrir_pair>& pairs) {
  const int n = analysis_size, bins = n / 2 + 1;
  const std::vector<double> power = diffuse_field_power(pairs, n);
  auto frequency = [&](int k) { return bin_frequency(k, n, output_rate); };

  // Third-octave smoothing: the mean power over the band around each bin.
  const double half_band = std::pow(2.0, smoothing_octaves / 2.0);
  std::vector<double> smooth(bins);
  for (int k = 0; k < bins; ++k) {
    const double f = std::max(frequency(k), frequency(1));
    const int lo = std::max(0, static_cast<int>(std::floor(f / half_band / frequency(1))));
    const int hi = std::min(bins - 1, std::max(lo, static_cast<int>(std::ceil(f * half_band / frequency(1)))));
    double sum = 0.0;
    for (int j = lo; j <= hi; ++j) sum += power[j];
    smooth[k] = sum / (hi - lo + 1);
  }

  // Shape in dB: the inverse, relative to the reference frequency, limited;
  // outside the band it holds the value at the nearer edge. Its level is set
  // at the end.
  const int ref = static_cast<int>(std::lround(reference_hz / frequency(1)));
  const int lo_edge = static_cast<int>(std::lround(band_low_hz / frequency(1)));
  const int hi_edge = static_cast<int>(std::lround(band_high_hz / frequency(1)));
  std::vector<double> gain_db(bins);
  for (int k = lo_edge; k <= hi_edge; ++k)
    gain_db[k] = std::clamp(db(smooth[ref]) - db(smooth[k]), -max_cut_db, max_boost_db);
  for (int k = 0; k < lo_edge; ++k) gain_db[k] = std::min(gain_db[lo_edge], max_boost_outside_db);
  for (int k = hi_edge + 1; k < bins; ++k) gain_db[k] = std::min(gain_db[hi_edge], max_boost_outside_db);

  // Minimum phase through the folded real cepstrum of the log magnitude.
  complex_vector c(n);
  for (int k = 0; k < bins; ++k) c[k] = gain_db[k] * std::log(10.0) / 20.0;
  for (int k = bins; k < n; ++k) c[k] = c[n - k];
  fft(c, true);
  for (int i = 1; i < n / 2; ++i) {
    c[i] *= 2.0;
    c[n - i] = 0.0;
  }
  fft(c, false);
  for (auto& v : c) v = std::exp(v);
  const std::vector<double> minimum = real_inverse(std::move(c));

  std::vector<double> h(minimum.begin(), minimum.begin() + equaliser_taps);
  for (int i = 0; i < fade_taps; ++i)
    h[equaliser_taps - fade_taps + i] *= 0.5 + 0.5 * std::cos(M_PI * (i + 0.5) / fade_taps);

  // The shape cuts the ear-canal resonance by up to 15 dB where speech is
  // loud to the ear; at 0 dB at the reference a talker would lose about 2 LU
  // when a listener switches 3D on. Level it for speech instead.
  const double level = speech_loudness_gain(pairs, h);
  for (double& v : h) v *= level;
  return h;
}

std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h, int length) {
  // Beyond x's last sample plus h's length the result is zero; the
  // transforms would leave rounding noise there.
  int support = 0;
  for (int i = 0; i < static_cast<int>(x.size()); ++i)
    if (x[i] != 0.0) support = i + static_cast<int>(h.size());
  int n = 1;
  while (n < static_cast<int>(x.size() + h.size())) n <<= 1;
  complex_vector a = real_spectrum(x, n);
  const complex_vector b = real_spectrum(h, n);
  for (int k = 0; k < n; ++k) a[k] *= b[k];
  std::vector<double> y = real_inverse(std::move(a));
  y.resize(std::min(length, support));
  y.resize(length, 0.0);
  return y;
}

}  // namespace halvorn::tables
