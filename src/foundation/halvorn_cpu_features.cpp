/*
 * Detects AVX2 and FMA support once, in a function-local static initialized on first use;
 * hvn_kit_initialize forces the kernel selection through math_kernels::active.
 */
#include "foundation/halvorn_cpu_features.h"

#include "foundation/halvorn_math_kernels.h"

namespace halvorn {
namespace {

cpu_features detect() {
  __builtin_cpu_init();
  cpu_features f;
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  return f;
}

}  // namespace

const cpu_features& hvn_cpu_features() {
  static const cpu_features features = detect();
  return features;
}

void hvn_kit_initialize() { (void)math_kernels::active(); }

}  // namespace halvorn
