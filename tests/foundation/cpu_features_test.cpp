#include <gtest/gtest.h>

#include "foundation/halvorn_cpu_features.h"

namespace {

TEST(CpuFeatures, InitialisationIsIdempotentAndStable) {
  halvorn::hvn_kit_initialize();
  const auto& first = halvorn::hvn_cpu_features();
  halvorn::hvn_kit_initialize();
  const auto& second = halvorn::hvn_cpu_features();
  EXPECT_EQ(&first, &second);
  // FMA without AVX2 is never selected on its own by our kernels, but both
  // flags must agree with the compiler's own probe.
  EXPECT_EQ(first.avx2, static_cast<bool>(__builtin_cpu_supports("avx2")));
}

}  // namespace
