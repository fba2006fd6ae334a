#pragma once

// Measures of impulse responses shared by the spatial table tests.

#include <complex>

namespace halvorn::test {

// Sum of squares of x[begin, end).
double energy(const float* x, int begin, int end);

// Index of the largest magnitude in x[0, n).
int main_peak(const float* x, int n);

// 10 log10 of a ratio of energies.
double energy_db(double numerator, double denominator);

// Spectrum of x[0, n) at frequency_hz for a rate of 48 kHz.
std::complex<double> spectrum_at(const float* x, int n, double frequency_hz);

}  // namespace halvorn::test
