#include "direct_grid.h"

#include <cmath>
#include <complex>
#include <stdexcept>

#include "fft.h"
#include "spatial/halvorn_sphere_head.h"

namespace halvorn::tables {
namespace {

// The rows below the measured range are made from this, the lowest measured
// row.
constexpr int lowest_source_row = -40;
// Distance of the measurements (the set's own).
constexpr double measured_distance_m = 1.4;
// Torso shadow of the rows below the measured range: a high-frequency cut
// of this many dB, reached from 800 Hz to 5 kHz.
constexpr double shadow_minus_60_db = 6.0;
constexpr double shadow_minus_90_db = 10.0;

constexpr int filter_size = 2 * working_length;
// Main peak of the synthesised pair straight below.
constexpr int below_peak = 46;

// Applies a real, even gain curve (zero phase) to x, so that onsets and the
// interaural delay stay where they are.
void apply_zero_phase(std::vector<double>& x, const std::vector<double>& gain) {
  const int pad = working_length / 2;
  complex_vector s(filter_size);
  for (int i = 0; i < working_length; ++i) s[i + pad] = x[i];
  fft(s, false);
  for (int k = 0; k < filter_size; ++k) s[k] *= gain[k <= filter_size / 2 ? k : filter_size - k];
  fft(s, true);
  for (int i = 0; i < working_length; ++i) x[i] = s[i + pad].real();
}

std::vector<double> shadow_gain(double depth_db) {
  std::vector<double> g(filter_size / 2 + 1);
  for (int k = 0; k <= filter_size / 2; ++k) {
    const double f = bin_frequency(k, filter_size, output_rate);
    double u = f <= 800.0 ? 0.0 : std::log(f / 800.0) / std::log(5000.0 / 800.0);
    u = std::min(1.0, u);
    const double smooth = u * u * (3.0 - 2.0 * u);
    g[k] = std::pow(10.0, -depth_db * smooth / 20.0);
  }
  return g;
}

double energy(const std::vector<double>& x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  return e;
}

hrir_pair symmetric_mean(const hrir_pair& p) {
  hrir_pair out;
  for (int i = 0; i < working_length; ++i) out.left[i] = out.right[i] = 0.5 * (p.left[i] + p.right[i]);
  return out;
}

// Straight below, where nothing was measured: the minimum-phase response of
// the mean power spectrum of the lowest measured ring, the same for both ears,
// its peak where the nearer ear's peaks are. A plain mean of the ring's
// responses would smear the peak, as their fine timing differs.
hrir_pair below_pair(const measured_set& set) {
  const int n = filter_size;
  std::vector<double> power(n, 0.0);
  for (int a = 0; a < grid_azimuths; ++a) {
    const hrir_pair p = set.pair(grid_azimuth_deg(a), lowest_source_row, direct_onset);
    for (const auto* ear : {&p.left, &p.right}) {
      const complex_vector s = real_spectrum(*ear, n);
      for (int k = 0; k < n; ++k) power[k] += std::norm(s[k]) / (2.0 * grid_azimuths);
    }
  }
  // Minimum phase through the folded real cepstrum.
  complex_vector c(n);
  for (int k = 0; k < n; ++k) c[k] = 0.5 * std::log(std::max(power[k], 1e-20));
  fft(c, true);
  for (int i = 1; i < n / 2; ++i) {
    c[i] *= 2.0;
    c[n - i] = 0.0;
  }
  fft(c, false);
  for (auto& v : c) v = std::exp(v);
  const std::vector<double> minimum = real_inverse(std::move(c));

  int peak = 0;
  for (int i = 0; i < n / 2; ++i)
    if (std::fabs(minimum[i]) > std::fabs(minimum[peak])) peak = i;
  hrir_pair out;
  for (int i = 0; i < working_length; ++i) {
    const int src = i - (below_peak - peak);
    out.left[i] = out.right[i] = src >= 0 && src < n / 2 ? minimum[src] : 0.0;
  }
  return out;
}

}  // namespace

direct_grid build_direct_grid(const measured_set& set) {
  for (int el : {lowest_source_row, -30, 0, 30, 60, 90})
    if (!set.has_row(el)) throw std::runtime_error("the measured set lacks elevation " + std::to_string(el));

  direct_grid grid;
  grid.far.resize(grid_slots);
  grid.near.resize(grid_slots);

  const auto below_60 = shadow_gain(shadow_minus_60_db);
  const auto below_90 = shadow_gain(shadow_minus_90_db);
  hrir_pair below = below_pair(set);
  apply_zero_phase(below.left, below_90);
  apply_zero_phase(below.right, below_90);
  // Straight above: the one measurement, made symmetric against rounding.
  const hrir_pair above = symmetric_mean(set.pair(0.0, 90, direct_onset));

  for (int e = 0; e < grid_elevations; ++e) {
    const int el = grid_elevation_deg(e);
    for (int a = 0; a < grid_azimuths; ++a) {
      hrir_pair& p = grid.far[e * grid_azimuths + a];
      if (el == -90) {
        p = below;
      } else if (el == 90) {
        p = above;
      } else if (el == -60) {
        p = set.pair(grid_azimuth_deg(a), lowest_source_row, direct_onset);
        apply_zero_phase(p.left, below_60);
        apply_zero_phase(p.right, below_60);
      } else {
        p = set.pair(grid_azimuth_deg(a), el, direct_onset);
      }
    }
  }

  // Near layer: each ear's response times the rigid sphere's change of
  // magnitude from the measured distance to the near one, normalised so that
  // a source straight ahead (at the side of both ears) is unchanged. This
  // raises the level difference between the ears, mostly at low frequencies.
  // The pair is then scaled so that the nearer ear keeps its energy: the near
  // layer changes the balance between the ears, not the loudness.
  const int bins = filter_size / 2 + 1;
  std::vector<sphere_head_series> near_series, far_series;
  near_series.reserve(bins);
  far_series.reserve(bins);
  for (int k = 0; k < bins; ++k) {
    const double f = bin_frequency(k, filter_size, output_rate);
    near_series.emplace_back(f, near_source_distance_m);
    far_series.emplace_back(f, measured_distance_m);
  }
  std::vector<double> front(bins);
  for (int k = 0; k < bins; ++k)
    front[k] = std::abs(near_series[k].response(0.0)) / std::abs(far_series[k].response(0.0));
  auto near_gain = [&](double cos_incidence) {
    std::vector<double> g(bins);
    for (int k = 0; k < bins; ++k)
      g[k] = std::abs(near_series[k].response(cos_incidence)) / std::abs(far_series[k].response(cos_incidence)) / front[k];
    return g;
  };
  for (int e = 0; e < grid_elevations; ++e) {
    const int el = grid_elevation_deg(e);
    for (int a = 0; a < grid_azimuths; ++a) {
      const int slot = e * grid_azimuths + a;
      // Signed azimuth so that mirrored directions get exactly mirrored cosines.
      const int signed_az = a <= 12 ? 15 * a : 15 * (a - 24);
      const double lateral = (el == -90 || el == 90) ? 0.0 : std::cos(el * M_PI / 180.0) * std::sin(signed_az * M_PI / 180.0);
      hrir_pair p = grid.far[slot];
      apply_zero_phase(p.left, near_gain(-lateral));
      apply_zero_phase(p.right, near_gain(lateral));
      const double before = std::max(energy(grid.far[slot].left), energy(grid.far[slot].right));
      const double after = std::max(energy(p.left), energy(p.right));
      const double scale = std::sqrt(before / after);
      for (int i = 0; i < working_length; ++i) {
        p.left[i] *= scale;
        p.right[i] *= scale;
      }
      grid.near[slot] = std::move(p);
    }
  }
  return grid;
}

}  // namespace halvorn::tables
