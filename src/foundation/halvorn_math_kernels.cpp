/*
 * Portable forms of the hot loops, gathered into the table that
 * kernel_forms<math_kernel_table>::portable() returns and that active_kernels uses when the
 * AVX2/FMA form is unavailable. The FFT unpack and pack forms hand each bin to fft_packing
 * helpers.
 */
#include "foundation/halvorn_math_kernels.h"

#include "foundation/halvorn_cpu_features.h"
#include "foundation/halvorn_fft_packing.h"
#include "foundation/halvorn_math_complex.h"

namespace halvorn {
namespace {

void complex_multiply_add_portable(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* acc, int n) {
  for (int i = 0; i < n; ++i) {
    const Ipp32fc p = hvn_cmul(a[i], b[i]);
    acc[i].re += p.re;
    acc[i].im += p.im;
  }
}

void axpy_portable(const float* x, float c, float* acc, int n) {
  for (int i = 0; i < n; ++i) acc[i] += x[i] * c;
}

// Eight independent partial sums, so the loop runs at the adder's
// throughput rather than its latency.
float dot_portable(const float* a, const float* b, int n) {
  float lane[8] = {};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) lane[l] += a[i + l] * b[i + l];
  }
  float tail = 0.0f;
  for (; i < n; ++i) tail += a[i] * b[i];
  // Pairwise reduction of the eight lanes, then the tail of up to seven products.
  return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7])) +
         tail;
}

void real_fft_unpack_portable(const Ipp32fc* Z, const Ipp32fc* tw, Ipp32fc* out, int N) {
  const int M = N / 2;
  // Bins 0 and M are real: the sum and difference of Z[0]'s parts, e.g. Z[0] = (3, 1) gives out[0]
  // = 4 and out[M] = 2.
  out[0] = Ipp32fc{Z[0].re + Z[0].im, 0.0f};
  out[M] = Ipp32fc{Z[0].re - Z[0].im, 0.0f};
  // N = 8: M = 4, so k = 1 .. 3 fills out[1 .. 3] and their mirrors out[7], out[6], out[5].
  for (int k = 1; k < M; ++k) {
    const Ipp32fc x = fft_packing::unpack_bin(Z[k], Z[M - k], tw[k]);
    out[k] = x;
    out[N - k] = fft_packing::conj(x);
  }
}

void real_fft_pack_portable(const Ipp32fc* X, const Ipp32fc* tw, Ipp32fc* Z, int N) {
  for (int k = 0; k < N / 2; ++k) Z[k] = fft_packing::pack_bin(X, k, N, tw[k]);
}

// Field order must match math_kernel_table: name, complex multiply-add, axpy, dot, unpack, pack.
const math_kernel_table kPortable{"portable",           complex_multiply_add_portable, axpy_portable,
                           dot_portable,         real_fft_unpack_portable,
                           real_fft_pack_portable};

}  // namespace

const math_kernel_table& kernel_forms<math_kernel_table>::portable() { return kPortable; }

}  // namespace halvorn
