#include "foundation/halvorn_polyphase_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace halvorn {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series;
// converges quickly for the window parameters used here.
double bessel_i0(double x) {
  const double q = x * x / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

double sinc(double u) {
  if (u == 0.0) return 1.0;
  const double a = std::numbers::pi * u;
  return std::sin(a) / a;
}

}  // namespace

polyphase_filter_bank::polyphase_filter_bank(int up, int down, double cutoff, double kaiser_beta,
                                             double gain)
    : up_factor(up), down_factor(down), taps(up * kTaps) {
  // Cut-off in cycles per input sample: below the Nyquist frequency of the
  // lower of the two rates.
  const double fc = 0.5 * cutoff * std::min(1.0, static_cast<double>(up) / down);
  const double i0_beta = bessel_i0(kaiser_beta);
  std::vector<double> h(kTaps);
  for (int p = 0; p < up; ++p) {
    const double frac = static_cast<double>(p) / up;
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) {
      // Distance from the output position to input sample centre - kReach + k.
      const double x = frac + kReach - k;
      if (std::fabs(x) >= kReach) {
        h[k] = 0.0;
        continue;
      }
      const double r = x / kReach;
      const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / i0_beta;
      h[k] = 2.0 * fc * sinc(2.0 * fc * x) * window;
      sum += h[k];
    }
    float* dst = taps.data() + static_cast<long>(p) * kTaps;
    for (int k = 0; k < kTaps; ++k) dst[k] = static_cast<float>(gain * h[k] / sum);
  }
}

}  // namespace halvorn
