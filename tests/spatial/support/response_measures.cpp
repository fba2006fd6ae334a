/*
 * Scalar measures over float responses: energies summed in double, the index of the largest
 * magnitude, and a single-bin DFT at 48 kHz.
 */
#include "spatial/support/response_measures.h"

#include <cmath>

namespace halvorn::test {

double energy(const float* x, int begin, int end) {
  double e = 0.0;
  for (int i = begin; i < end; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

int main_peak(const float* x, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return best;
}

double energy_db(double numerator, double denominator) { return 10.0 * std::log10(numerator / denominator); }

std::complex<double> spectrum_at(const float* x, int n, double frequency_hz) {
  const double w = 2.0 * M_PI * frequency_hz / 48000.0;
  // Rotate by a unit phasor; renormalise now and then against drift.
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> phasor = 1.0, sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += static_cast<double>(x[i]) * phasor;
    phasor *= step;
    // Every 256 samples the phasor is recomputed exactly as e^(-i w (i+1)), so rounding in the
    // repeated products cannot build up.
    if ((i & 255) == 255) phasor = std::polar(1.0, -w * (i + 1));
  }
  return sum;
}

}  // namespace halvorn::test
