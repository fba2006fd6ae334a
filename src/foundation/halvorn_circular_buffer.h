#pragma once

#include <vector>

// Multi-channel float ring buffer with which block-based stages turn the
// caller's frame count into their own block size. Transfers are all or
// nothing: a write or read moves every requested frame or none and then
// returns 0. Planar blocks hold channel c at block + c x n.
class circular_buffer {
 public:
  // capacity must be a nonzero power of two and num_channels at least 1;
  // anything else throws std::invalid_argument.
  circular_buffer(int num_channels, int capacity);

  int write_BLOCK(const float* planar, int n);
  int read_BLOCK(float* planar, int n);
  int write_POINTER(const float* const* channels, int n);
  int read_POINTER(float* const* channels, int n);

  // Frames queued, and frames that can still be written.
  int calc_amount_data_circ_buf() const { return fill; }
  int calc_space_circ_buf() const { return capacity - fill; }

  int get_capacity() const { return capacity; }
  int get_num_channels() const { return num_channels; }

 private:
  // Copies n frames of one channel in at most two runs around the wrap.
  void put(int channel, const float* src, int n);
  void take(int channel, float* dst, int n);
  bool accepts(int n) const { return n > 0 && n <= capacity - fill; }
  bool holds(int n) const { return n > 0 && n <= fill; }

  std::vector<std::vector<float>> channel_data;
  int read_index = 0;
  int write_index = 0;
  int capacity;
  int mask;
  int fill = 0;
  int num_channels;
};
