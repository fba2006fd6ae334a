#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "foundation/halvorn_math_types.h"

// Aligned vector memory. Every block is 64-byte aligned and uninitialised.
// An exhausted heap throws std::bad_alloc rather than returning null, and a
// negative count throws std::bad_array_new_length; a count of 0 still gives a
// valid block that hvn_free releases.
float* hvn_malloc_32f(int n);
int16_t* hvn_malloc_16s(int n);
Ipp32fc* hvn_malloc_32fc(int n);
void* hvn_malloc_8u(int n);

// Releases a block from the allocators above; null does nothing.
void hvn_free(void* p) noexcept;

// Owner of one aligned block, zero-filled at construction. Used for every
// buffer the processing objects keep, so nothing leaks when a constructor
// throws half-way.
template <typename T>
class hvn_buffer {
 public:
  hvn_buffer() = default;
  explicit hvn_buffer(int n);
  ~hvn_buffer() { hvn_free(block); }

  hvn_buffer(const hvn_buffer&) = delete;
  hvn_buffer& operator=(const hvn_buffer&) = delete;
  hvn_buffer(hvn_buffer&& other) noexcept
      : block(std::exchange(other.block, nullptr)), count(std::exchange(other.count, 0)) {}
  hvn_buffer& operator=(hvn_buffer&& other) noexcept {
    if (this != &other) {
      hvn_free(block);
      block = std::exchange(other.block, nullptr);
      count = std::exchange(other.count, 0);
    }
    return *this;
  }

  T* data() noexcept { return block; }
  const T* data() const noexcept { return block; }
  int size() const noexcept { return count; }
  T& operator[](int i) noexcept { return block[i]; }
  const T& operator[](int i) const noexcept { return block[i]; }
  T* begin() noexcept { return block; }
  T* end() noexcept { return block + count; }
  const T* begin() const noexcept { return block; }
  const T* end() const noexcept { return block + count; }

 private:
  T* block = nullptr;
  int count = 0;
};

extern template class hvn_buffer<float>;
extern template class hvn_buffer<double>;
extern template class hvn_buffer<int16_t>;
extern template class hvn_buffer<Ipp32fc>;
