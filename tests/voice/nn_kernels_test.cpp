#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/halvorn_math_kernels.h"
#include "voice/support/dtln_fixtures.h"
#include "voice/halvorn_nn_kernels.h"

namespace {

using voice_test::random_values;

struct kernel_pair {
  const halvorn::nn_kernel_table* rows;
  const halvorn::math_kernel_table* kit;  // the kit's set of the same kind
};

std::vector<kernel_pair> kernel_pairs() {
  std::vector<kernel_pair> sets{{&halvorn::nn_kernels::portable(), &halvorn::math_kernels::portable()}};
  if (const auto* k = halvorn::nn_kernels::avx2_fma()) sets.push_back({k, halvorn::math_kernels::avx2_fma()});
  return sets;
}

// Inputs with runs of exact zeros (both signs) between non-zero values, so
// the groups of rows the vector form takes come in every size.
std::vector<float> sparse_inputs(int n, unsigned seed) {
  std::vector<float> x = random_values(n, seed);
  for (int k = 0; k < n; ++k) {
    if (k % 7 == 3 || k % 5 == 1) x[k] = (k % 2) ? -0.0f : 0.0f;
  }
  return x;
}

struct shape {
  int n, m;
};

// The widths of the network's matrices and odd ones for the scalar tails.
const shape kShapes[] = {{1, 1}, {3, 7}, {9, 17}, {257, 512}, {128, 257}, {512, 256},
                         {256, 480}, {13, 9}};

// The order of the sums per output is that of the rows: bit for bit the
// kit's axpy applied row by row over the non-zero inputs.
TEST(NnKernels, equal_row_by_row_axpy_of_the_same_kind) {
  for (const kernel_pair& k : kernel_pairs()) {
    for (const shape s : kShapes) {
      SCOPED_TRACE(testing::Message() << k.rows->name << " n=" << s.n << " m=" << s.m);
      const std::vector<float> x = sparse_inputs(s.n, 1);
      const std::vector<float> w = random_values(s.n * s.m, 2);
      std::vector<float> out = random_values(s.m, 3);
      std::vector<float> want = out;
      for (int r = 0; r < s.n; ++r) {
        if (x[r] != 0.0f) k.kit->axpy(w.data() + r * s.m, x[r], want.data(), s.m);
      }
      k.rows->accumulate_rows(x.data(), s.n, w.data(), s.m, out.data());
      for (int j = 0; j < s.m; ++j) ASSERT_EQ(out[j], want[j]) << j;
    }
  }
}

TEST(NnKernels, against_double_precision) {
  for (const kernel_pair& k : kernel_pairs()) {
    for (const shape s : kShapes) {
      SCOPED_TRACE(testing::Message() << k.rows->name << " n=" << s.n << " m=" << s.m);
      const std::vector<float> x = sparse_inputs(s.n, 4);
      const std::vector<float> w = random_values(s.n * s.m, 5);
      std::vector<float> out = random_values(s.m, 6);
      std::vector<double> want(out.begin(), out.end());
      for (int r = 0; r < s.n; ++r) {
        for (int j = 0; j < s.m; ++j) want[j] += double(x[r]) * w[r * s.m + j];
      }
      k.rows->accumulate_rows(x.data(), s.n, w.data(), s.m, out.data());
      for (int j = 0; j < s.m; ++j) ASSERT_NEAR(out[j], want[j], 1e-5 * (1 + s.n / 16)) << j;
    }
  }
}

TEST(NnKernels, portable_and_avx2_agree) {
  const halvorn::nn_kernel_table* avx2 = halvorn::nn_kernels::avx2_fma();
  if (avx2 == nullptr) GTEST_SKIP() << "processor without AVX2 and FMA";
  for (const shape s : kShapes) {
    SCOPED_TRACE(testing::Message() << "n=" << s.n << " m=" << s.m);
    const std::vector<float> x = sparse_inputs(s.n, 7);
    const std::vector<float> w = random_values(s.n * s.m, 8);
    std::vector<float> a = random_values(s.m, 9);
    std::vector<float> b = a;
    halvorn::nn_kernels::portable().accumulate_rows(x.data(), s.n, w.data(), s.m, a.data());
    avx2->accumulate_rows(x.data(), s.n, w.data(), s.m, b.data());
    for (int j = 0; j < s.m; ++j) ASSERT_NEAR(a[j], b[j], 1e-5 * (1 + s.n / 16)) << j;
  }
}

// A row whose input is exactly 0 is never read: NaN weights there change
// nothing. A NaN input is not skipped and reaches every output.
TEST(NnKernels, zero_inputs_skip_their_rows_and_nan_inputs_do_not) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const kernel_pair& k : kernel_pairs()) {
    SCOPED_TRACE(k.rows->name);
    const int n = 11, m = 19;
    std::vector<float> x = sparse_inputs(n, 10);
    std::vector<float> w = random_values(n * m, 11);
    for (int r = 0; r < n; ++r) {
      if (x[r] == 0.0f) {
        for (int j = 0; j < m; ++j) w[r * m + j] = nan;
      }
    }
    std::vector<float> out(m, 0.5f);
    k.rows->accumulate_rows(x.data(), n, w.data(), m, out.data());
    for (int j = 0; j < m; ++j) ASSERT_FALSE(std::isnan(out[j])) << j;

    x[4] = nan;
    const std::vector<float> finite = random_values(n * m, 12);
    std::fill(out.begin(), out.end(), 0.5f);
    k.rows->accumulate_rows(x.data(), n, finite.data(), m, out.data());
    for (int j = 0; j < m; ++j) ASSERT_TRUE(std::isnan(out[j])) << j;
  }
}

TEST(NnKernels, all_zero_input_leaves_out_unchanged) {
  for (const kernel_pair& k : kernel_pairs()) {
    const std::vector<float> x(64, 0.0f);
    const std::vector<float> w(64 * 33, std::numeric_limits<float>::infinity());
    std::vector<float> out = random_values(33, 13);
    const std::vector<float> before = out;
    k.rows->accumulate_rows(x.data(), 64, w.data(), 33, out.data());
    EXPECT_EQ(out, before) << k.rows->name;
  }
}

}  // namespace
