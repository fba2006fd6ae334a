/*
 * Checks each available bin kernel table against a double-precision reference computed from the
 * same single-precision inputs. Random complex bins come from seeded fixtures, so every run sees
 * the same data. Accumulators are copied before each call, so the expected value adds to their old
 * contents and proves the kernels add rather than overwrite. SCOPED_TRACE names the table, length
 * and gain of any failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "spatial/halvorn_bin_kernels.h"
#include "support/spatial_fixtures.h"

namespace {

using halvorn::bin_kernel_table;
using cd = std::complex<double>;

// Pairs entries 2i and 2i+1 of a 2n-float fixture signal as the real and imaginary parts of bin i.
// Equal seeds give equal bins, so each operand below takes its own seed.
std::vector<Ipp32fc> random_bins(int n, unsigned seed) {
  const std::vector<float> v = spatial_test::random_signal(2 * n, seed);
  std::vector<Ipp32fc> out(n);
  for (int i = 0; i < n; ++i) out[i] = Ipp32fc{v[2 * i], v[2 * i + 1]};
  return out;
}

cd as_cd(Ipp32fc z) { return cd(z.re, z.im); }

// The portable table is always tested. The AVX2/FMA table joins only when avx2_fma() returns
// non-null, so without it each test runs once.
std::vector<const bin_kernel_table*> kernel_sets() {
  std::vector<const bin_kernel_table*> sets{&halvorn::bin_kernels::portable()};
  if (const bin_kernel_table* k = halvorn::bin_kernels::avx2_fma()) sets.push_back(k);
  return sets;
}

// Odd lengths exercise the vector loops' scalar tails.
// The scaled form runs with a gain of 0.3; gain 1 is the plain form.
TEST(BinKernels, BinauralMultiplyAddAgainstDoublePrecision) {
  for (const bin_kernel_table* k : kernel_sets()) {
    for (const float gain : {1.0f, 0.3f})
    for (int n : {1, 7, 513, 1025}) {
      SCOPED_TRACE(testing::Message() << k->name << " n=" << n << " gain=" << gain);
      const auto x = random_bins(n, 1), y = random_bins(n, 2);
      const auto hl = random_bins(n, 3), hr = random_bins(n, 4);
      std::vector<std::vector<Ipp32fc>> acc;
      // Seeds 5 to 8 give the four accumulators data apart from the inputs' seeds 1 to 4.
      for (unsigned s = 5; s < 9; ++s) acc.push_back(random_bins(n, s));
      const auto before = acc;
      if (gain == 1.0f) {
        k->binaural_multiply_add(x.data(), y.data(), hl.data(), hr.data(), acc[0].data(),
                                 acc[1].data(), acc[2].data(), acc[3].data(), n);
      } else {
        k->scaled_binaural_multiply_add(x.data(), y.data(), gain, hl.data(), hr.data(),
                                        acc[0].data(), acc[1].data(), acc[2].data(),
                                        acc[3].data(), n);
      }
      const double g = gain;
      for (int i = 0; i < n; ++i) {
        const cd want[4] = {as_cd(before[0][i]) + g * as_cd(x[i]) * as_cd(hl[i]),
                            as_cd(before[1][i]) + g * as_cd(x[i]) * as_cd(hr[i]),
                            as_cd(before[2][i]) + g * as_cd(y[i]) * as_cd(hl[i]),
                            as_cd(before[3][i]) + g * as_cd(y[i]) * as_cd(hr[i])};
        for (int l = 0; l < 4; ++l) {
          ASSERT_LT(std::abs(as_cd(acc[l][i]) - want[l]), 1e-6) << "line " << l << " bin " << i;
        }
      }
    }
  }
}

// Two inputs through a 2x2 matrix of filters. Each output sums two products onto its old value,
// and the tolerance here is 2e-6 against 1e-6 for the single products above.
TEST(BinKernels, MatrixMultiplyAddAgainstDoublePrecision) {
  for (const bin_kernel_table* k : kernel_sets()) {
    for (int n : {3, 1025}) {
      SCOPED_TRACE(testing::Message() << k->name << " n=" << n);
      const auto l = random_bins(n, 1), r = random_bins(n, 2);
      const auto ll = random_bins(n, 3), lr = random_bins(n, 4);
      const auto rl = random_bins(n, 5), rr = random_bins(n, 6);
      auto out_l = random_bins(n, 7), out_r = random_bins(n, 8);
      const auto before_l = out_l, before_r = out_r;
      k->matrix_multiply_add(l.data(), r.data(), ll.data(), lr.data(), rl.data(), rr.data(),
                             out_l.data(), out_r.data(), n);
      for (int i = 0; i < n; ++i) {
        const cd want_l = as_cd(before_l[i]) + as_cd(l[i]) * as_cd(ll[i]) +
                          as_cd(r[i]) * as_cd(rl[i]);
        const cd want_r = as_cd(before_r[i]) + as_cd(l[i]) * as_cd(lr[i]) +
                          as_cd(r[i]) * as_cd(rr[i]);
        ASSERT_LT(std::abs(as_cd(out_l[i]) - want_l), 2e-6) << i;
        ASSERT_LT(std::abs(as_cd(out_r[i]) - want_r), 2e-6) << i;
      }
    }
  }
}

}  // namespace
