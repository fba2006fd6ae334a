#pragma once

#include "foundation/halvorn_cpu_features.h"

// Chooses one form of a named kernel table once per process: the AVX2/FMA
// form where the processor has both and the form was built, else the
// portable one. A table names its two forms by specialising kernel_forms
// in its header and defining them in its portable and AVX2 sources:
//
//   struct my_kernel_table { const char* name; void (*op)(...); };
//   template <> struct kernel_forms<my_kernel_table> {
//     static const my_kernel_table& portable();
//     static const my_kernel_table* avx2_fma_if_built();
//   };
//
// then calls active_kernels<my_kernel_table>() on its hot paths.

namespace halvorn {

template <class Table>
struct kernel_forms;

// Null when the processor lacks AVX2 or FMA.
template <class Table>
const Table* avx2_fma_kernels() {
  const cpu_features& f = hvn_cpu_features();
  return (f.avx2 && f.fma) ? kernel_forms<Table>::avx2_fma_if_built() : nullptr;
}

template <class Table>
const Table& active_kernels() {
  static const Table& chosen = []() -> const Table& {
    if (const Table* k = avx2_fma_kernels<Table>()) return *k;
    return kernel_forms<Table>::portable();
  }();
  return chosen;
}

}  // namespace halvorn
