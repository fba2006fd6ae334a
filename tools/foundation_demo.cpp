// Placeholder main job until the foundation stages land: prints the CPU
// features the vector kit selects.
#include <cstdio>

#include "foundation/halvorn_cpu_features.h"

int main() {
  halvorn::hvn_kit_initialize();
  const auto& f = halvorn::hvn_cpu_features();
  std::printf("vector kit: avx2=%d fma=%d\n", f.avx2 ? 1 : 0, f.fma ? 1 : 0);
  return 0;
}
