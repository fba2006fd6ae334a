#include "foundation/halvorn_math_kernels.h"

#include "foundation/halvorn_cpu_features.h"
#include "foundation/halvorn_fft_packing.h"
#include "foundation/halvorn_math_complex.h"

namespace halvorn::kernels {

const kernel_set* avx2_fma_if_built();  // defined in halvorn_math_kernels_avx2.cpp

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
  return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7])) +
         tail;
}

void real_fft_unpack_portable(const Ipp32fc* Z, const Ipp32fc* tw, Ipp32fc* out, int N) {
  const int M = N / 2;
  out[0] = Ipp32fc{Z[0].re + Z[0].im, 0.0f};
  out[M] = Ipp32fc{Z[0].re - Z[0].im, 0.0f};
  for (int k = 1; k < M; ++k) {
    const Ipp32fc x = fft_packing::unpack_bin(Z[k], Z[M - k], tw[k]);
    out[k] = x;
    out[N - k] = fft_packing::conj(x);
  }
}

void real_fft_pack_portable(const Ipp32fc* X, const Ipp32fc* tw, Ipp32fc* Z, int N) {
  for (int k = 0; k < N / 2; ++k) Z[k] = fft_packing::pack_bin(X, k, N, tw[k]);
}

const kernel_set kPortable{"portable",           complex_multiply_add_portable, axpy_portable,
                           dot_portable,         real_fft_unpack_portable,
                           real_fft_pack_portable};

const kernel_set& select() {
  const cpu_features& f = hvn_cpu_features();
  if (f.avx2 && f.fma) {
    if (const kernel_set* k = avx2_fma_if_built()) return *k;
  }
  return kPortable;
}

}  // namespace

const kernel_set& portable() { return kPortable; }

const kernel_set* avx2_fma() {
  const cpu_features& f = hvn_cpu_features();
  return (f.avx2 && f.fma) ? avx2_fma_if_built() : nullptr;
}

const kernel_set& active() {
  static const kernel_set& chosen = select();
  return chosen;
}

}  // namespace halvorn::kernels
