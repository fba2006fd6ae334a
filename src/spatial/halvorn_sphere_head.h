#pragma once

// Rigid-sphere head model: the pressure on the surface of a rigid sphere
// that a point source at a given distance from its centre produces, relative
// to the free-field pressure at the centre. The loudspeaker cross-talk
// filters are designed for this head, and the near layer of the HRTF set takes
// its range dependence from it. Header only: the table generator and the
// tests use it; the library does not.
//
// The series is the classic one: sum over m of (2m + 1) P_m(cos g) h_m(kr) /
// h_m'(ka), scaled by -(r / (k a^2)) e^(-ikr), with h_m the outgoing spherical
// Hankel functions. Results use the signal convention of the filters (a delay
// t is e^(-i w t)).

#include <cmath>
#include <complex>
#include <vector>

namespace halvorn {

struct sphere_head {
  double radius_m = 0.0875;
  double speed_of_sound = 343.0;
};

// The listening set-up the loudspeaker filters assume: two speakers at
// +/- the half-span angle, in the horizontal plane, this far from the head's
// centre, and ears at +/- 90 degrees.
inline constexpr double speaker_distance_m = 1.5;

// The series coefficients of one frequency and source distance; evaluating
// them at an angle of incidence costs one Legendre recurrence.
class sphere_head_series {
 public:
  sphere_head_series(double frequency_hz, double source_distance_m, const sphere_head& head = {}) {
    const double k = 2.0 * M_PI * frequency_hz / head.speed_of_sound;
    const double mu = k * head.radius_m;
    const double rho = source_distance_m / head.radius_m;
    if (!(mu > 0.0)) {
      coefficients.push_back(1.0);
      return;
    }
    // Long double: the Hankel functions of small arguments grow fast with m.
    using cld = std::complex<long double>;
    const long double x = static_cast<long double>(mu) * rho;  // k r
    const long double y = mu;                                  // k a
    const cld i(0.0L, 1.0L);
    const cld ex = std::exp(i * x);
    const cld ey = std::exp(i * y);
    cld hx_prev = -i * ex / x;                // h_0(kr)
    cld hx = -ex * (x + i) / (x * x);         // h_1(kr)
    cld hy_prev = -i * ey / y;                // h_0(ka)
    cld hy = -ey * (y + i) / (y * y);         // h_1(ka)
    const cld scale = -(static_cast<long double>(rho) / y) * std::exp(-i * x);
    // m = 0: h_0' = -h_1.
    push(scale * hx_prev / (-hy));
    long double largest = std::abs(coefficients.back());
    const int min_terms = static_cast<int>(mu) + 8;
    for (int m = 1; m < max_terms; ++m) {
      const cld dy = hy_prev - static_cast<long double>(m + 1) / y * hy;  // h_m'(ka)
      const cld c = scale * static_cast<long double>(2 * m + 1) * hx / dy;
      push(c);
      const long double mag = std::abs(c);
      largest = std::max(largest, mag);
      if (m >= min_terms && mag < 1e-12L * largest) break;
      const cld hx_next = static_cast<long double>(2 * m + 1) / x * hx - hx_prev;
      const cld hy_next = static_cast<long double>(2 * m + 1) / y * hy - hy_prev;
      hx_prev = hx;
      hx = hx_next;
      hy_prev = hy;
      hy = hy_next;
    }
  }

  // Response at the surface point whose direction makes an angle with
  // cosine cos_incidence with the source's direction.
  std::complex<double> response(double cos_incidence) const {
    std::complex<double> sum = coefficients[0];
    double p_prev = 1.0;
    double p = cos_incidence;
    for (std::size_t m = 1; m < coefficients.size(); ++m) {
      sum += coefficients[m] * p;
      const double md = static_cast<double>(m);
      const double p_next = ((2.0 * md + 1.0) * cos_incidence * p - md * p_prev) / (md + 1.0);
      p_prev = p;
      p = p_next;
    }
    return std::conj(sum);
  }

 private:
  static constexpr int max_terms = 400;

  void push(std::complex<long double> c) {
    coefficients.emplace_back(static_cast<double>(c.real()), static_cast<double>(c.imag()));
  }

  std::vector<std::complex<double>> coefficients;
};

// Ipsilateral and contralateral ear responses of one speaker of the pair at
// half-span angle half_span_deg.
struct speaker_to_ear {
  std::complex<double> ipsilateral;
  std::complex<double> contralateral;
};

inline speaker_to_ear sphere_speaker_to_ear(double frequency_hz, double half_span_deg) {
  const sphere_head_series series(frequency_hz, speaker_distance_m);
  const double s = std::sin(half_span_deg * M_PI / 180.0);
  return {series.response(s), series.response(-s)};
}

}  // namespace halvorn
