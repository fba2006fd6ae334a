#pragma once

// Small double-precision radix-2 FFT of the table generator. The generator
// has its own so that the tables do not depend on the library's FFT backend.

#include <complex>
#include <vector>

namespace halvorn::tables {

using complex_vector = std::vector<std::complex<double>>;

// In-place transform of a power-of-two length. forward: sum x[n] e^(-i w n);
// inverse: the conjugate sum scaled by 1/N.
void fft(complex_vector& x, bool inverse);

// Spectrum of a real signal zero-filled (or cut) to n points, n a power of 2.
complex_vector real_spectrum(const std::vector<double>& x, int n);

// Real part of the inverse transform of a spectrum.
std::vector<double> real_inverse(complex_vector spectrum);

// Frequency in Hz of bin k of an n-point transform at rate fs.
inline double bin_frequency(int k, int n, double fs) { return fs * k / n; }

}  // namespace halvorn::tables
