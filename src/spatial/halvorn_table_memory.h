#pragma once

#include <cstddef>

namespace halvorn {

// Memory for the large read-mostly spectrum tables of a handle: one block,
// aligned to 2 MiB and offered to the kernel for huge pages, so building it
// takes a few page faults instead of thousands and rendering, which reads
// it from many places per period, misses the TLB less. Uninitialised;
// throws std::bad_alloc when exhausted.
void* allocate_table_memory(std::size_t bytes);
void free_table_memory(void* p) noexcept;

}  // namespace halvorn
