#pragma once

#include "foundation/halvorn_math_types.h"

// Spectrum bookkeeping, decibel conversions and the Hann window (float).
// Logarithms are base 10; powers go through the C library's powf.

// Every bin whose real and imaginary parts both equal 0 (either sign) becomes
// (1e-7, 0), so that a following logarithm stays finite.
void hvn_remove_zeroes(Ipp32fc* X, int n);

// Moves buf[shift .. len) to the front and zeroes the last shift elements:
// the shift step of an overlap-add accumulator. A shift of len or more
// clears the whole buffer.
void hvn_shift_and_clear(float* buf, int shift, int len);
void hvn_shift_and_clear(Ipp32fc* buf, int shift, int len);

// dst = 20 log10 |src|
void hvn_mag_dB(const Ipp32fc* src, float* dst, int n);
void hvn_mag_dB(const float* src, float* dst, int n);
// dst = 20 log10 src
void hvn_linear_to_dB(const float* src, float* dst, int n);
// buf = 10 log10 buf
void hvn_linear_to_power_dB_I(float* buf, int n);
// dst = 10^(src / 20)
void hvn_dB_to_linear(const float* src, float* dst, int n);
void hvn_dB_to_linear_I(float* buf, int n);
// buf = 10^(buf / 10)
void hvn_power_dB_to_linear_I(float* buf, int n);
// dst = c^src (c is the base)
void hvn_constant_to_power(const float* src, float* dst, float c, int n);
void hvn_constant_to_power_I(float* buf, float c, int n);

// dst = 10 log10((re^2 + im^2) / n^2): each bin's power in dB relative to a
// bin of magnitude n, the transform length.
void hvn_power_spectrum_dB(const Ipp32fc* X, float* dst, int n);

// X holds bins 0 .. n-1 of the spectrum of a real signal of N = 2n - 2
// points and has room for N bins; writes X[N - j] = conj(X[j]) for
// j = 1 .. N/2 - 1. n <= 2 writes nothing.
void hvn_copy_reverse_spectra(Ipp32fc* X, int n);

// buf[i] *= 0.5 (1 - cos(2 pi i / (n - 1))): the symmetric Hann window, zero
// at both ends. A window of one point is 1 (buf unchanged); n <= 0 does
// nothing.
void hvn_hann_window_I(float* buf, int n);
