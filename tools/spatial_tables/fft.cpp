/*
 * Implements an iterative radix-2 transform: a bit-reversal permutation, then butterfly passes of
 * doubling length, with 1/N scaling only on the inverse. real_spectrum and real_inverse wrap it
 * for real signals, zero-filling the input and keeping only the real parts of the output.
 */
#include "fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace halvorn::tables {

void fft(complex_vector& x, bool inverse) {
  const std::size_t n = x.size();
  if (n == 0 || (n & (n - 1)) != 0) throw std::invalid_argument("fft length must be a power of two");
  // j holds the bit-reversed i, advanced by adding one from the top bit down; swapping only when i
  // < j exchanges each pair once (n = 8: i = 1 pairs with j = 4).
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    // Twiddles from cos/sin of each index rather than a running product, so
    // that long transforms stay accurate.
    std::vector<std::complex<double>> w(half);
    for (std::size_t k = 0; k < half; ++k) {
      const double a = sign * 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(len);
      w[k] = {std::cos(a), std::sin(a)};
    }
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> t = w[k] * x[start + k + half];
        x[start + k + half] = x[start + k] - t;
        x[start + k] += t;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& v : x) v *= scale;
  }
}

complex_vector real_spectrum(const std::vector<double>& x, int n) {
  complex_vector s(n);
  // Input shorter than n is zero-filled and longer input is cut; n must be a power of two or fft
  // throws.
  for (int i = 0; i < n && i < static_cast<int>(x.size()); ++i) s[i] = x[i];
  fft(s, false);
  return s;
}

std::vector<double> real_inverse(complex_vector spectrum) {
  fft(spectrum, true);
  std::vector<double> out(spectrum.size());
  // The imaginary parts are dropped; for a Hermitian spectrum they hold only rounding noise.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = spectrum[i].real();
  return out;
}

}  // namespace halvorn::tables
