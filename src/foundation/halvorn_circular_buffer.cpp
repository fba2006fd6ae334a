/*
 * Implements the ring buffer's all-or-nothing transfers. Each one checks the frame count and
 * pointers first, copies every channel through put or take, and only then advances its index and
 * updates fill, so a refused call leaves the state untouched.
 */
#include "foundation/halvorn_circular_buffer.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/halvorn_math_arithmetic.h"

namespace {

int checked_capacity(int capacity) {
  if (capacity <= 0 || (capacity & (capacity - 1)) != 0) {
    throw std::invalid_argument("circular_buffer: capacity must be a nonzero power of two");
  }
  return capacity;
}

int checked_channels(int num_channels) {
  if (num_channels < 1) throw std::invalid_argument("circular_buffer: needs at least one channel");
  return num_channels;
}

}  // namespace

// The checks run inside channel_data's initializer, which is declared first, so a bad count throws
// before any storage is sized from it.
circular_buffer::circular_buffer(int channels, int size)
    : channel_data(checked_channels(channels), std::vector<float>(checked_capacity(size))),
      capacity(size),
      mask(size - 1),
      num_channels(channels) {}

void circular_buffer::put(int channel, const float* src, int n) {
  float* data = channel_data[channel].data();
  // Example: capacity 8, write_index 6 and n 4 copy two frames to slots 6 and 7, then two to slots
  // 0 and 1; accepts keeps n within capacity.
  const int first = std::min(n, capacity - write_index);
  hvn_copy(src, data + write_index, first);
  hvn_copy(src + first, data, n - first);
}

void circular_buffer::take(int channel, float* dst, int n) {
  const float* data = channel_data[channel].data();
  const int first = std::min(n, capacity - read_index);
  hvn_copy(data + read_index, dst, first);
  hvn_copy(data, dst + first, n - first);
}

int circular_buffer::write_BLOCK(const float* planar, int n) {
  if (planar == nullptr || !accepts(n)) return 0;
  for (int c = 0; c < num_channels; ++c) put(c, planar + static_cast<long>(c) * n, n);
  // The mask wraps only because capacity is a power of two: (6 + 4) & 7 gives 2.
  write_index = (write_index + n) & mask;
  fill += n;
  return n;
}

int circular_buffer::read_BLOCK(float* planar, int n) {
  if (planar == nullptr || !holds(n)) return 0;
  for (int c = 0; c < num_channels; ++c) take(c, planar + static_cast<long>(c) * n, n);
  read_index = (read_index + n) & mask;
  fill -= n;
  return n;
}

int circular_buffer::write_POINTER(const float* const* channels, int n) {
  if (channels == nullptr || !accepts(n)) return 0;
  // Every channel pointer is checked before any copy, so a null one leaves no partial write.
  for (int c = 0; c < num_channels; ++c) {
    if (channels[c] == nullptr) return 0;
  }
  for (int c = 0; c < num_channels; ++c) put(c, channels[c], n);
  write_index = (write_index + n) & mask;
  fill += n;
  return n;
}

int circular_buffer::read_POINTER(float* const* channels, int n) {
  if (channels == nullptr || !holds(n)) return 0;
  for (int c = 0; c < num_channels; ++c) {
    if (channels[c] == nullptr) return 0;
  }
  for (int c = 0; c < num_channels; ++c) take(c, channels[c], n);
  read_index = (read_index + n) & mask;
  fill -= n;
  return n;
}
