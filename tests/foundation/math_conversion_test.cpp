/*
 * Checks the sample conversions between float, short and double, the denoiser scaling pair, the
 * stereo-to-mono mix and the block/pointer channel views. Case tables feed one sample at a time
 * and compare the result exactly. The two float-to-short paths round differently (planar rounds to
 * nearest, interleaved truncates), and the two short-to-float paths use different scale factors,
 * so each path is tested on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/halvorn_math.h"

namespace {

// Non-finite inputs are used to probe saturation and the NaN-to-zero case.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One input sample and the short it must produce.
struct short_case {
  float in;
  int16_t out;
};

// Planar/mono output: x 32768, nearest with ties to even, saturated.
TEST(SampleConversion, FloatToShortRoundsToNearestEvenAndSaturates) {
  // Scaled values: 1.5 and 2.5 both round to the even 2; 32766.5 goes to 32766, while 32767.5
  // rounds to the even 32768 and then saturates to 32767; NaN gives 0.
  const short_case cases[] = {
      {1.0f, 32767},           {-1.0f, -32768},        {0.5f / 32768, 0},
      {1.5f / 32768, 2},       {2.5f / 32768, 2},      {-1.5f / 32768, -2},
      {0.6f / 32768, 1},       {-0.6f / 32768, -1},    {32766.5f / 32768, 32766},
      {32767.5f / 32768, 32767}, {2.0f, 32767},        {-2.0f, -32768},
      {1e30f, 32767},          {-1e30f, -32768},       {kInf, 32767},
      {-kInf, -32768},         {kNaN, 0},              {-0.0f, 0},
  };
  for (const auto& c : cases) {
    // Preset to 1234 so an output that is never written fails the check.
    int16_t out = 1234;
    hvn_convert(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << "in=" << c.in;
  }
}

// Interleaved output: x 32768, truncated toward zero, saturated.
TEST(SampleConversion, InterleaveToShortTruncatesAndSaturates) {
  // Scaled and truncated: 0.99999 x 32768 = 32767.67 becomes 32767, 1.9 becomes 1, 0.5 gives
  // 16384, and -1.00001 gives -32768.33, which saturates.
  const short_case cases[] = {
      {1.0f, 32767},          {2.0f, 32767},           {-1.0f, -32768},
      {0.99999f, 32767},      {1.9f / 32768, 1},       {-1.9f / 32768, -1},
      {-1.00001f, -32768},    {kNaN, 0},               {kInf, 32767},
      {-kInf, -32768},        {-1e30f, -32768},        {0.5f, 16384},
  };
  for (const auto& c : cases) {
    // Left carries the case; the right sample shows the channel order.
    const float planar[2] = {c.in, 0.25f};
    int16_t out[2] = {1234, 1234};
    hvn_interleave(planar, out, 1);
    EXPECT_EQ(out[0], c.out) << "in=" << c.in;
    EXPECT_EQ(out[1], 8192);
  }
}

TEST(SampleConversion, ShortToFloatScalingsDifferBetweenThePaths) {
  const int16_t extremes[2] = {32767, -32768};
  float planar[2];
  // The planar path divides by 32768: 32767 maps just below 1 and -32768 maps to exactly -1.
  hvn_convert(extremes, planar, 2);
  EXPECT_EQ(planar[0], 32767.0f / 32768.0f);
  EXPECT_EQ(planar[1], -1.0f);

  float deinterleaved[2];
  hvn_deinterleave(extremes, deinterleaved, 1);
  // The deinterleave path multiplies by 3.0518e-5, slightly more than 1/32768, so -32768 lands at
  // -1.0000138, beyond -1.
  EXPECT_FLOAT_EQ(deinterleaved[0], 0.99998331f);
  EXPECT_FLOAT_EQ(deinterleaved[1], -1.0000138f);
  EXPECT_EQ(deinterleaved[1], -32768.0f * 3.0518e-5f);
}

TEST(SampleConversion, InterleavingKeepsChannelOrderForEveryType) {
  const int frames = 3;
  const float planar[6] = {0.1f, 0.2f, 0.3f, -0.1f, -0.2f, -0.3f};
  float fi[6];
  double di[6];
  hvn_interleave(planar, fi, frames);
  hvn_interleave(planar, di, frames);
  const float want[6] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fi[i], want[i]);
    EXPECT_EQ(di[i], static_cast<double>(want[i]));
  }
  float back_f[6], back_d[6];
  hvn_deinterleave(fi, back_f, frames);
  hvn_deinterleave(di, back_d, frames);
  const int16_t si[6] = {1, -1, 2, -2, 3, -3};
  float back_s[6];
  hvn_deinterleave(si, back_s, frames);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(back_f[i], planar[i]);
    EXPECT_EQ(back_d[i], planar[i]);
  }
  // Frames 0 to 2 are left = {1, 2, 3} and right = {-1, -2, -3}; index 2 is the last left sample
  // and index 3 the first right one.
  EXPECT_EQ(back_s[2], 3.0f * 3.0518e-5f);
  EXPECT_EQ(back_s[3], -1.0f * 3.0518e-5f);

  int16_t untouched[2] = {5, 5};
  // Zero frames leave the output untouched.
  hvn_interleave(planar, untouched, 0);
  EXPECT_EQ(untouched[0], 5);
}

TEST(SampleConversion, DoubleAndFloatWidenAndNarrow) {
  // -1e-50 is too small for float and becomes zero; 1e300 overflows to infinity.
  const double d[3] = {0.1, -1e-50, 1e300};
  float f[3];
  hvn_convert(d, f, 3);
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_EQ(f[1], -0.0f);
  EXPECT_EQ(f[2], kInf);
  double w[3];
  hvn_convert(f, w, 3);
  EXPECT_EQ(w[0], static_cast<double>(0.1f));
}

TEST(SampleConversion, DenoiserScalingPairIsNotAnExactInverse) {
  float v = 1.0f;
  // Expand multiplies by 32768 and compress by 3.0518e-5, so a round trip gives 32768 x 3.0518e-5
  // = 1.0000138, not 1.
  expand_float_to_short_values(&v, 1);
  EXPECT_EQ(v, 32768.0f);
  compress_float_to_short_values(&v, 1);
  EXPECT_FLOAT_EQ(v, 1.0000138f);
}

TEST(SampleConversion, StereoToMonoKeepsTheRightHalf) {
  float buf[4] = {1.0f, 1.0f, 0.0f, 2.0f};
  // Two frames: left {1, 1}, right {0, 2}; 0.5 x (L + R) = {0.5, 1.5} overwrites the first half,
  // and the second half keeps its values.
  convert_stereo_to_mono(buf, 0.5f, 2);
  EXPECT_EQ(std::vector<float>(buf, buf + 4), (std::vector<float>{0.5f, 1.5f, 0.0f, 2.0f}));
}

TEST(SampleConversion, BlockAndPointerViews) {
  float block[6] = {1, 2, 3, 4, 5, 6};
  float* ptrs[2] = {nullptr, nullptr};
  // The pointers point into the block itself at offsets 0 and frames; no samples are copied.
  convert_block_to_pointer(block, ptrs, 3, 2);
  EXPECT_EQ(ptrs[0], block);
  EXPECT_EQ(ptrs[1], block + 3);
  float left[3] = {7, 8, 9}, right[3] = {10, 11, 12};
  float* channels[2] = {left, right};
  convert_pointer_to_block(channels, block, 3, 2);
  EXPECT_EQ(std::vector<float>(block, block + 6), (std::vector<float>{7, 8, 9, 10, 11, 12}));
  // Zero or negative channel counts change nothing, so ptrs[1] still holds block + 3.
  convert_pointer_to_block(channels, block, 3, 0);
  convert_block_to_pointer(block, ptrs, 3, -1);
  EXPECT_EQ(ptrs[1], block + 3);
}

}  // namespace
