/*
 * Checks the circular buffer's block and per-channel transfers. Each transfer either moves every
 * requested frame and returns that count, or moves nothing and returns 0. Frames come out in the
 * order they went in, also across the wrap at the end of the storage. Capacity is counted in
 * frames per channel and must be a power of two.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_circular_buffer.h"

namespace {

// Consecutive values start, start+1, and so on, so any lost, repeated or reordered frame shows up
// in a vector comparison.
std::vector<float> ramp(int n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(CircularBuffer, FillsToCapacityAndRefusesOverflow) {
  circular_buffer buf(1, 8);
  const auto a = ramp(8, 1.0f);
  EXPECT_EQ(buf.write_BLOCK(a.data(), 8), 8);
  EXPECT_EQ(buf.calc_amount_data_circ_buf(), 8);
  EXPECT_EQ(buf.calc_space_circ_buf(), 0);
  // Once the buffer is full, even one more frame is refused outright rather than partly written.
  EXPECT_EQ(buf.write_BLOCK(a.data(), 1), 0);
  std::vector<float> out(8);
  EXPECT_EQ(buf.read_BLOCK(out.data(), 8), 8);
  EXPECT_EQ(out, a);
  EXPECT_EQ(buf.calc_amount_data_circ_buf(), 0);
  EXPECT_EQ(buf.calc_space_circ_buf(), 8);
}

TEST(CircularBuffer, RefusedTransfersChangeNothing) {
  circular_buffer buf(1, 8);
  const auto a = ramp(5, 1.0f);
  std::vector<float> out(8, -1.0f);
  // Zero or negative counts and null pointers all return 0, and the checks after them show the
  // stored frames are untouched.
  EXPECT_EQ(buf.write_BLOCK(a.data(), 0), 0);
  EXPECT_EQ(buf.read_BLOCK(out.data(), 0), 0);
  EXPECT_EQ(buf.write_BLOCK(nullptr, 3), 0);
  EXPECT_EQ(buf.write_BLOCK(a.data(), -2), 0);
  ASSERT_EQ(buf.write_BLOCK(a.data(), 5), 5);
  // Six frames are asked for but five are stored, so the read is refused whole and out[0] keeps
  // its -1.
  EXPECT_EQ(buf.read_BLOCK(out.data(), 6), 0);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(buf.read_BLOCK(nullptr, 2), 0);
  // Five of eight slots are used, leaving room for three, so four frames are refused.
  EXPECT_EQ(buf.write_BLOCK(a.data(), 4), 0);
  EXPECT_EQ(buf.calc_amount_data_circ_buf(), 5);
  EXPECT_EQ(buf.read_BLOCK(out.data(), 5), 5);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), a);
}

TEST(CircularBuffer, WrapsAroundTheEndInOrder) {
  circular_buffer buf(1, 8);
  std::vector<float> out(8);
  const auto a = ramp(6, 1.0f);
  const auto b = ramp(5, 100.0f);
  ASSERT_EQ(buf.write_BLOCK(a.data(), 6), 6);
  ASSERT_EQ(buf.read_BLOCK(out.data(), 6), 6);
  // Starting at index 6 of 8, these five frames split into two before the end and three after it.
  ASSERT_EQ(buf.write_BLOCK(b.data(), 5), 5);
  ASSERT_EQ(buf.read_BLOCK(out.data(), 5), 5);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), b);

  // Many uneven blocks through a small buffer come out as one stream.
  circular_buffer small(1, 16);
  std::vector<float> got;
  float next = 0.0f;
  for (int round = 0; round < 50; ++round) {
    const auto in = ramp(3 + round % 7, next);
    // next advances only when the whole block went in. Since a refused write stores nothing, the
    // collected reads must still form one unbroken ramp from 0.
    if (small.write_BLOCK(in.data(), static_cast<int>(in.size())) > 0) next += in.size();
    std::vector<float> chunk(5);
    if (small.read_BLOCK(chunk.data(), 5) == 5) got.insert(got.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(got, ramp(static_cast<int>(got.size()), 0.0f));
}

TEST(CircularBuffer, PlanarAndPointerFormsKeepChannelsApart) {
  circular_buffer buf(2, 8);
  // Planar layout puts all frames of channel 0 first, then all of channel 1, so three frames are
  // 1,2,3 and 10,20,30.
  const std::vector<float> planar = {1, 2, 3, 10, 20, 30};
  ASSERT_EQ(buf.write_BLOCK(planar.data(), 3), 3);
  float left[3], right[3];
  float* channels[2] = {left, right};
  ASSERT_EQ(buf.read_POINTER(channels, 2), 2);
  EXPECT_EQ(left[1], 2.0f);
  EXPECT_EQ(right[1], 20.0f);

  const float l2[2] = {4, 5}, r2[2] = {40, 50};
  const float* in[2] = {l2, r2};
  ASSERT_EQ(buf.write_POINTER(in, 2), 2);
  const float* with_null[2] = {l2, nullptr};
  // A single null channel pointer refuses the whole transfer, as does a null pointer array.
  EXPECT_EQ(buf.write_POINTER(with_null, 1), 0);
  EXPECT_EQ(buf.write_POINTER(nullptr, 1), 0);
  float* out_null[2] = {left, nullptr};
  EXPECT_EQ(buf.read_POINTER(out_null, 1), 0);
  // One frame is left after the two read, plus two written: 3,4,5 and 30,40,50 in planar order.
  EXPECT_EQ(buf.calc_amount_data_circ_buf(), 3);

  std::vector<float> out(6);
  ASSERT_EQ(buf.read_BLOCK(out.data(), 3), 3);
  EXPECT_EQ(out, (std::vector<float>{3, 4, 5, 30, 40, 50}));
}

TEST(CircularBuffer, RefusesCapacitiesThatAreNotPowersOfTwo) {
  // Zero, negatives and non-powers of two are refused, and so are zero channels; a capacity of 1,
  // being 2^0, is accepted.
  for (int cap : {0, -8, 3, 480, 1000}) {
    EXPECT_THROW(circular_buffer(1, cap), std::invalid_argument) << cap;
  }
  EXPECT_THROW(circular_buffer(0, 8), std::invalid_argument);
  EXPECT_NO_THROW(circular_buffer(1, 1));
}

}  // namespace
