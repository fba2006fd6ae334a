#include "spatial/halvorn_table_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace halvorn {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocate_table_memory(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded == 0 ? kHugePage : rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without huge pages the block works the same.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void free_table_memory(void* p) noexcept { std::free(p); }

}  // namespace halvorn
