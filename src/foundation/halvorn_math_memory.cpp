/*
 * Allocates 64-byte-aligned blocks with aligned_alloc, rounding each request up to whole 64-byte
 * lines, and releases them with free; hvn_buffer uses the same allocator and zero-fills what it
 * gets.
 */
#include "foundation/halvorn_math_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kAlignment = 64;

void* allocate_aligned(int n, std::size_t element_size) {
  if (n < 0) {
    throw std::bad_array_new_length();
  }
  // aligned_alloc wants a multiple of the alignment; a zero count still gets
  // one line so that the caller holds a real, freeable block.
  std::size_t bytes = static_cast<std::size_t>(n) * element_size;
  // For example, 10 floats are 40 bytes and become 64; 17 floats are 68 bytes and become 128.
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (bytes == 0) {
    bytes = kAlignment;
  }
  void* p = std::aligned_alloc(kAlignment, bytes);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

float* hvn_malloc_32f(int n) { return static_cast<float*>(allocate_aligned(n, sizeof(float))); }

int16_t* hvn_malloc_16s(int n) {
  return static_cast<int16_t*>(allocate_aligned(n, sizeof(int16_t)));
}

Ipp32fc* hvn_malloc_32fc(int n) {
  return static_cast<Ipp32fc*>(allocate_aligned(n, sizeof(Ipp32fc)));
}

void* hvn_malloc_8u(int n) { return allocate_aligned(n, 1); }

void hvn_free(void* p) noexcept { std::free(p); }

template <typename T>
hvn_buffer<T>::hvn_buffer(int n)
    : block(static_cast<T*>(allocate_aligned(n, sizeof(T)))), count(n) {
  // Zeroes only the n elements asked for, so the rounding padding stays uninitialised; for n == 0
  // nothing is written.
  std::memset(static_cast<void*>(block), 0, static_cast<std::size_t>(n) * sizeof(T));
}

template class hvn_buffer<float>;
template class hvn_buffer<double>;
template class hvn_buffer<int16_t>;
template class hvn_buffer<Ipp32fc>;
