/*
 * Decibel conversions, a sample-rate block check and power-of-two helpers.
 */
#include "foundation/halvorn_utilities.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

float lin2dB(float x) { return std::log(x) * 8.685889f; }

float dB2lin(float x) { return std::exp(x * 0.115129255f); }

bool check_valid_sampling_rate(int a, int b, int c) {
  if (b == 0) return false;
  // For example, a = 48000, b = 44100 and c = 441 give 21168000, which is 480 x 44100, so the
  // result is true.
  return (static_cast<std::int64_t>(a) * c) % b == 0;
}

bool check_power_of_2(int a) { return a > 0 && (a & (a - 1)) == 0; }

int next_power_of_2(int x) {
  if (x <= 0) return 0;
  if (x > (1 << 30)) throw std::out_of_range("next_power_of_2: no int power of two that large");
  if (x <= (1 << 28)) {
    // The double-precision formula is exact over this range.
    return static_cast<int>(std::pow(2.0, std::ceil(std::log(static_cast<double>(x)) /
                                                    0.6931471805599453)));
  }
  // Above 2^28 the result is found by doubling from 2^28; for example, x = 2^28 + 1 gives 2^29.
  int p = 1 << 28;
  while (p < x) p <<= 1;
  return p;
}
