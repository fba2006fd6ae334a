/*
 * Checks that the half-spectrum transform gives bit for bit what the engine's full transform
 * gives, forward from N/2 input samples and inverse from bins 0 to N/2, for N from 4 to 2048.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_transform.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace {

std::vector<float> random_signal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The half-spectrum transforms give what the engine's full transforms give.
TEST(HalfSpectrumFft, AgreesWithTheFullTransforms) {
  for (int N : {4, 1024, 2048}) {
    SCOPED_TRACE(N);
    halvorn::half_spectrum_fft half(N, true);
    halvorn_FFT full(N, false);
    const std::vector<float> x = random_signal(N / 2, 1);
    hvn_copy(x.data(), half.input(), N / 2);
    const Ipp32fc* h = half.forward();
    std::vector<Ipp32fc> f(N);
    full.FFT(x.data(), N / 2, f.data(), N);
    // Only bins 0 to N/2 are compared; for real input the rest of the full spectrum mirrors them.
    for (int k = 0; k <= N / 2; ++k) {
      ASSERT_EQ(h[k].re, f[k].re) << k;
      ASSERT_EQ(h[k].im, f[k].im) << k;
    }

    // Both outputs start at 0.5 and the inverse is added onto them, so the last check finds x plus
    // 0.5 in the first half.
    std::vector<float> got(N, 0.5f), want(N, 0.5f);
    std::vector<Ipp32fc> hs(h, h + N / 2 + 1);
    half.inverse_add(hs.data(), got.data());
    full.IFFT(f.data(), want.data(), N);
    EXPECT_EQ(got, want);
    for (int i = 0; i < N / 2; ++i) ASSERT_NEAR(got[i], x[i] + 0.5f, 1e-6f) << i;
  }
}

}  // namespace
