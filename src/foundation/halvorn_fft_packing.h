#pragma once

#include <cmath>
#include <numbers>

#include "foundation/halvorn_math_types.h"

// One bin of the two O(N) passes that let a complex FFT of M = N/2 points
// carry a real FFT of N points (even samples as real parts, odd samples as
// imaginary parts). Shared by the portable and the AVX2 kernels, which use
// them for the edge bins.

namespace halvorn::fft_packing {

// The N/2 twiddles W^k = exp(-2 pi i k / N) both passes use, computed in
// double and rounded once, so every real transform of N points shares them.
inline void fill_twiddles(Ipp32fc* twiddles, int N) {
  for (int k = 0; k < N / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * k / N;
    twiddles[k] = Ipp32fc{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
}

inline Ipp32fc conj(Ipp32fc a) { return Ipp32fc{a.re, -a.im}; }

// Forward, 1 <= k < M: X[k] = E + W^k O with E = (Z[k] + conj Z[M-k]) / 2 and
// O = (Z[k] - conj Z[M-k]) / 2i, the spectra of the even and odd samples.
inline Ipp32fc unpack_bin(Ipp32fc zk, Ipp32fc zmk, Ipp32fc w) {
  const Ipp32fc b = conj(zmk);
  const float e_re = 0.5f * (zk.re + b.re);
  const float e_im = 0.5f * (zk.im + b.im);
  const float o_re = 0.5f * (zk.im - b.im);
  const float o_im = -0.5f * (zk.re - b.re);
  return Ipp32fc{e_re + (w.re * o_re - w.im * o_im), e_im + (w.re * o_im + w.im * o_re)};
}

// Inverse, 0 <= k < M, for any spectrum X of N bins: with Y = X + conj X[N-k]
// (twice its conjugate-symmetric part), Z[k] = E + i O where
// E = Y[k] + conj Y[M-k] and O = (Y[k] - conj Y[M-k]) W^-k. The inverse
// complex transform of Z gives the even samples in its real parts and the
// odd ones in its imaginary parts, 2N times too large.
inline Ipp32fc pack_bin(const Ipp32fc* X, int k, int N, Ipp32fc w) {
  const int M = N / 2;
  const Ipp32fc a = X[k];
  const Ipp32fc b = X[(N - k) & (N - 1)];
  const Ipp32fc c = X[M - k];
  const Ipp32fc d = X[M + k];
  const Ipp32fc y{a.re + b.re, a.im - b.im};
  const Ipp32fc ym{c.re + d.re, d.im - c.im};
  const Ipp32fc e{y.re + ym.re, y.im + ym.im};
  const Ipp32fc diff{y.re - ym.re, y.im - ym.im};
  const Ipp32fc wc = conj(w);
  const Ipp32fc o{diff.re * wc.re - diff.im * wc.im, diff.re * wc.im + diff.im * wc.re};
  return Ipp32fc{e.re - o.im, e.im + o.re};
}

}  // namespace halvorn::fft_packing
