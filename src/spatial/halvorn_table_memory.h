#pragma once

#include <cstddef>
#include <memory>

#include "foundation/halvorn_math_types.h"

namespace halvorn {

// Memory for the large read-mostly spectrum tables of a handle: one block,
// aligned to 2 MiB and offered to the kernel for huge pages, so building it
// takes a few page faults instead of thousands and rendering, which reads
// it from many places per period, misses the TLB less. Uninitialised;
// throws std::bad_alloc when exhausted.
void* allocate_table_memory(std::size_t bytes);
void free_table_memory(void* p) noexcept;

struct table_memory_deleter {
  void operator()(void* p) const noexcept { free_table_memory(p); }
};

// The owner of one table block; the spectra views point into it.
using table_block = std::unique_ptr<Ipp32fc, table_memory_deleter>;

}  // namespace halvorn
