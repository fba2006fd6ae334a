#include "speaker_filters.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft.h"
#include "measured_set.h"
#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_sphere_head.h"

namespace halvorn::tables {
namespace {

constexpr int design_size = 8192;
// Regularisation: small where the pair can cancel, large outside, with
// smooth changes over an octave on each side.
constexpr double regularisation_inside = 1e-3;
constexpr double regularisation_outside = 10.0;
constexpr double band_low_hz = 200.0, band_high_hz = 8000.0;
constexpr int taper = 64;  // taps of the window's cosine edges

double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3.0 - 2.0 * u);
}

double regularisation(double f) {
  // 0 inside the band, 1 an octave or more outside, smooth on log frequency.
  double outside = 0.0;
  if (f < band_low_hz) outside = f <= 0.0 ? 1.0 : smoothstep(std::log2(band_low_hz / f));
  if (f > band_high_hz) outside = smoothstep(std::log2(f / band_high_hz));
  return regularisation_inside * std::pow(regularisation_outside / regularisation_inside, outside);
}

}  // namespace

speaker_filter_rows build_speaker_filters() {
  constexpr int angles = speaker_filter_angles;
  constexpr int taps = speaker_filter_taps;
  constexpr int bins = design_size / 2 + 1;
  std::vector<complex_vector> direct(angles, complex_vector(design_size)), cross(angles, complex_vector(design_size));

  const sphere_head head;
  for (int k = 0; k < bins; ++k) {
    const double f = bin_frequency(k, design_size, output_rate);
    const sphere_head_series series(f, speaker_distance_m);
    const double beta = regularisation(f);
    const double w = 2.0 * M_PI * k / design_size;
    // Plain stereo, delayed: what the filters fall back to outside the band.
    const std::complex<double> plain = std::polar(1.0, -w * speaker_modelling_delay);
    for (int a = 0; a < angles; ++a) {
      const double s = std::sin(std::max(a, smallest_half_span) * M_PI / 180.0);
      const std::complex<double> ipsi = series.response(s), contra = series.response(-s);
      // The wanted ear signal: the modelling delay counted from the moment the
      // sound reaches the nearer ear, which is ahead of the head's centre, so
      // that the direct filters peak at the modelling delay for every angle.
      const double ear_lead = head.radius_m / head.speed_of_sound * s * output_rate;
      const std::complex<double> wanted = std::polar(1.0, -w * (speaker_modelling_delay - ear_lead));
      // The symmetric matrix has the modes sum (both speakers alike) and
      // difference; each is inverted to the wanted signal and pulled towards
      // plain stereo where the regularisation is large.
      const std::complex<double> modes[2] = {ipsi + contra, ipsi - contra};
      std::complex<double> c[2];
      for (int m = 0; m < 2; ++m) c[m] = (std::conj(modes[m]) * wanted + beta * plain) / (std::norm(modes[m]) + beta);
      std::complex<double> d = 0.5 * (c[0] + c[1]);
      std::complex<double> x = 0.5 * (c[0] - c[1]);
      if (k == 0 || k == bins - 1) {
        d = d.real();
        x = x.real();
      }
      direct[a][k] = d;
      cross[a][k] = x;
      if (k > 0 && k < bins - 1) {
        direct[a][design_size - k] = std::conj(d);
        cross[a][design_size - k] = std::conj(x);
      }
    }
  }

  std::vector<double> window(taps);
  for (int i = 0; i < taps; ++i) {
    const int edge = std::min(i, taps - 1 - i);
    window[i] = edge >= taper ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * (edge + 0.5) / taper);
  }
  speaker_filter_rows rows;
  rows.direct.resize(static_cast<std::size_t>(angles) * taps);
  rows.cross.resize(static_cast<std::size_t>(angles) * taps);
  for (int a = 0; a < angles; ++a) {
    const auto d = real_inverse(std::move(direct[a]));
    const auto x = real_inverse(std::move(cross[a]));
    for (int i = 0; i < taps; ++i) {
      rows.direct[static_cast<std::size_t>(a) * taps + i] = window[i] * d[i];
      rows.cross[static_cast<std::size_t>(a) * taps + i] = window[i] * x[i];
    }
  }
  return rows;
}

}  // namespace halvorn::tables
