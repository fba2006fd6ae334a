#pragma once

// CPU-feature selection of the vector kit. The library root runs
// hvn_kit_initialize() once per process (under its own lock) before any
// processing object is built; the hot kernels read the result to choose
// between their portable and AVX2/FMA forms.

namespace halvorn {

struct cpu_features {
  bool avx2 = false;
  bool fma = false;
};

// Detects the processor's features and selects the kernels. Idempotent.
void hvn_kit_initialize();

// The features found by hvn_kit_initialize(); detects them on first use if
// the initialisation has not run yet.
const cpu_features& hvn_cpu_features();

}  // namespace halvorn
