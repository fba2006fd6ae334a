/*
 * Builds the non-direct parts of the room layers. early_reflections places image sources of a
 * fixed shoebox room and takes the nearest far-grid pair for each. It delays, attenuates and
 * smooths each pair per bounce, then sums them into one binaural response. diffuse_tail splits two
 * independent seeded noise streams into octave bands and mixes each band for a diffuse-field
 * interaural coherence. It then applies a per-band decaying envelope, so the same seed gives the
 * same tail.
 */
#include "room.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "fft.h"

namespace halvorn::tables {
namespace {

constexpr double speed_of_sound = 343.0;

// splitmix64: small, fixed, and the same on every platform.
class noise_source {
 public:
  // The state starts at the seed; each next() adds a fixed constant and mixes the result.
  explicit noise_source(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1).
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  // Standard normal (Box-Muller).
  double gaussian() {
    const double u = uniform(), v = uniform();
    // Only the cosine branch is used: one normal value per two uniforms.
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
  }

 private:
  std::uint64_t state_;
};

}  // namespace

binaural_response early_reflections(const direct_grid& grid, int length) {
  // Room [0, 5] x [0, 3] x [0, 6] m (x right, y up, z front); the listener a
  // little left of the middle, so that the two side walls do not answer at
  // the same time.
  const std::array<double, 3> room = {5.0, 3.0, 6.0};
  // The source is 2.5 m straight in front of the listener, at the same height.
  const std::array<double, 3> listener = {2.1, 1.2, 2.0};
  const std::array<double, 3> source = {2.1, 1.2, 4.5};
  constexpr double wall_reflection = 0.8;
  constexpr int max_order = 2;

  binaural_response out{std::vector<double>(length), std::vector<double>(length)};
  const double direct_distance = source[2] - listener[2];
  for (int ux = 0; ux < 2; ++ux)
    for (int lx = -1; lx <= 1; ++lx)
      for (int uy = 0; uy < 2; ++uy)
        for (int ly = -1; ly <= 1; ++ly)
          for (int uz = 0; uz < 2; ++uz)
            for (int lz = -1; lz <= 1; ++lz) {
              const int u[3] = {ux, uy, uz};
              const int l[3] = {lx, ly, lz};
              int order = 0;
              double v[3];
              for (int i = 0; i < 3; ++i) {
                // Per axis, u chooses a mirror and l a room copy, and the term |2l − u| counts
                // wall bounces on that axis. On x, u = 1 with l = 0 gives an image at −2.1 (one
                // bounce); l = 1 gives 7.9 (one bounce); u = 0 with l = 1 gives two bounces. Order
                // 0 is the direct sound and is skipped along with orders above 2.
                order += std::abs(2 * l[i] - u[i]);
                // v is the image position relative to the listener.
                v[i] = (1 - 2 * u[i]) * source[i] + 2.0 * l[i] * room[i] - listener[i];
              }
              if (order < 1 || order > max_order) continue;
              const double dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
              // Azimuth is measured from +z toward +x.
              const double az = std::atan2(v[0], v[2]) * 180.0 / M_PI;
              const double el = std::atan2(v[1], std::sqrt(v[0] * v[0] + v[2] * v[2])) * 180.0 / M_PI;
              // Rounds to the nearest 15° and wraps negative values: −30° gives −2, which becomes
              // slot 22.
              const int a = static_cast<int>((std::lround(az / 15.0) % grid_azimuths + grid_azimuths) % grid_azimuths);
              // Rounds to the nearest 30° row, clamped to the seven rows.
              const int e = std::clamp(static_cast<int>(std::lround((el + 90.0) / 30.0)), 0, grid_elevations - 1);
              const hrir_pair& p = grid.far[e * grid_azimuths + a];
              // The delay is taken relative to the direct path. A 5.5 m image path against 2.5 m
              // gives 3 / 343 × 48000 ≈ 420 samples.
              const long delay = std::lround((dist - direct_distance) / speed_of_sound * output_rate);
              // 0.8 per bounce times 1/r spreading relative to the direct path: an order-2 image
              // at 5 m gets 0.64 × 0.5 = 0.32.
              const double gain = std::pow(wall_reflection, order) * direct_distance / dist;
              // Each bounce takes some of the highs: a [1 2 1] / 4 smoothing per order.
              std::vector<double> left = p.left, right = p.right;
              for (int pass = 0; pass < order; ++pass)
                for (auto* x : {&left, &right}) {
                  double prev = 0.0;
                  for (int i = 0; i < working_length; ++i) {
                    // Samples outside the response count as zero; prev keeps the unsmoothed value,
                    // so each pass is a plain FIR smoothing.
                    const double next = i + 1 < working_length ? (*x)[i + 1] : 0.0;
                    const double cur = (*x)[i];
                    (*x)[i] = 0.25 * prev + 0.5 * cur + 0.25 * next;
                    prev = cur;
                  }
                }
              // Taps that would fall past length are dropped.
              for (int i = 0; i < working_length && i + delay < length; ++i) {
                out.left[i + delay] += gain * left[i];
                out.right[i + delay] += gain * right[i];
              }
            }
  return out;
}

binaural_response diffuse_tail(std::uint64_t seed, int length) {
  constexpr int bands = 8;
  constexpr double lowest_centre = 125.0;
  constexpr double rt60[bands] = {0.13, 0.12, 0.11, 0.10, 0.09, 0.08, 0.065, 0.05};
  constexpr double level_db[bands] = {0.0, 0.0, 0.0, 0.0, -1.0, -3.0, -6.0, -10.0};
  // Ear distance of the diffuse-field coherence sin(kd)/kd.
  constexpr double coherence_distance = 0.2;
  // Envelope: rises over [start, full], decays from start, faded out over
  // [fade_begin, fade_end] and zero after.
  constexpr int start = 200, full = 600, fade_begin = 5120, fade_end = 6144;

  // The next power of two at or above length, as fft requires.
  int n = 1;
  while (n < length) n <<= 1;
  noise_source rng(seed);
  std::vector<double> noise[2] = {std::vector<double>(n), std::vector<double>(n)};
  for (auto& w : noise)
    for (auto& x : w) x = rng.gaussian();
  const complex_vector spectrum[2] = {real_spectrum(noise[0], n), real_spectrum(noise[1], n)};

  binaural_response out{std::vector<double>(length), std::vector<double>(length)};
  for (int b = 0; b < bands; ++b) {
    const double centre = lowest_centre * std::pow(2.0, b);
    // Power-complementary crossovers on a log-frequency axis.
    auto mask = [&](double f) {
      // DC goes wholly to band 0; outside the outermost crossovers, the first and last bands take
      // all.
      if (f <= 0.0) return b == 0 ? 1.0 : 0.0;
      const double u = std::log2(f / centre);
      if (u <= -1.0) return b == 0 ? 1.0 : 0.0;
      if (u >= 1.0) return b == bands - 1 ? 1.0 : 0.0;
      // Squared masks of adjacent bands sum to one. At u = 0.5 for band b, cos² is 0.5, and band b
      // + 1 sees u = −0.5, whose sin² is 0.5.
      if (u < 0.0) return b == 0 ? 1.0 : std::sin(M_PI / 2.0 * (u + 1.0));
      return b == bands - 1 ? 1.0 : std::cos(M_PI / 2.0 * u);
    };
    std::vector<double> band[2];
    for (int w = 0; w < 2; ++w) {
      complex_vector s = spectrum[w];
      // Bins are mirrored for negative frequencies, so the mask is even and the band stays real.
      for (int k = 0; k < n; ++k) s[k] *= mask(bin_frequency(k <= n / 2 ? k : n - k, n, output_rate));
      band[w] = real_inverse(std::move(s));
    }
    const double kd = 2.0 * M_PI * centre * coherence_distance / speed_of_sound;
    // At 125 Hz, kd ≈ 0.458 and the coherence is about 0.965; negative values are clamped to 0.
    const double coherence = std::max(0.0, std::sin(kd) / kd);
    // With common² + apart² = 1 and the two noise bands uncorrelated and of equal power, L = c·n0
    // + a·n1 and R = c·n0 − a·n1 correlate by common² − apart², which equals the coherence.
    const double common = std::sqrt((1.0 + coherence) / 2.0);
    const double apart = std::sqrt((1.0 - coherence) / 2.0);
    const double level = std::pow(10.0, level_db[b] / 20.0);
    for (int i = start; i < std::min(length, fade_end); ++i) {
      // The amplitude falls by 10^−3 (−60 dB) over rt60 seconds. Band 0 would reach that at i =
      // 200 + 6240, which lies beyond fade_end.
      double env = level * std::pow(10.0, -3.0 * (i - start) / (rt60[b] * output_rate));
      // Raised-cosine fade-in from start to full.
      if (i < full) env *= 0.5 - 0.5 * std::cos(M_PI * (i - start) / (full - start));
      if (i >= fade_begin) env *= 0.5 + 0.5 * std::cos(M_PI * (i - fade_begin) / (fade_end - fade_begin));
      out.left[i] += env * (common * band[0][i] + apart * band[1][i]);
      out.right[i] += env * (common * band[0][i] - apart * band[1][i]);
    }
  }
  return out;
}

}  // namespace halvorn::tables
