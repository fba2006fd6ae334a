/*
 * Pins the foundation utilities with known values and edge cases: the dB/linear conversions,
 * sampling rate pairs, the power-of-two check, and rounding up to the next power of two, including
 * where int would overflow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "foundation/halvorn_utilities.h"

namespace {

// lin2dB(10)=20 fixes the amplitude convention, 20·log10.
TEST(DecibelUtilities, KnownValues) {
  EXPECT_FLOAT_EQ(dB2lin(-0.2f), 0.97723722f);
  EXPECT_EQ(dB2lin(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(lin2dB(10.0f), 20.0f);
  EXPECT_NEAR(lin2dB(dB2lin(-6.0f)), -6.0f, 1e-5f);
}

TEST(RateUtilities, ValidSamplingRatePairs) {
  struct rate_case {
    int a, b, c;
    bool valid;
  };
  // 44100 with 48000 is valid with a third value of 480 but not with 512. A zero second value is
  // invalid.
  const rate_case cases[] = {
      {16000, 48000, 480, true},  {44100, 48000, 480, true}, {44100, 48000, 512, false},
      {8000, 48000, 480, true},   {32000, 48000, 1024, false}, {48000, 48000, 1, true},
      // a x c = 2^31 exactly: a 32-bit product would wrap negative.
      {1 << 21, 1 << 20, 1 << 10, true}, {INT_MAX, 3, INT_MAX, false},
      {16000, 0, 480, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_valid_sampling_rate(c.a, c.b, c.c), c.valid) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(PowerOfTwoUtilities, CheckPowerOfTwo) {
  // Zero and all negative values are rejected; 1<<30 is the largest power of two an int holds.
  const std::pair<int, bool> cases[] = {{0, false},    {1, true},        {2, true},   {480, false},
                                        {1024, true},  {-1024, false},   {INT_MIN, false},
                                        {1 << 30, true}, {INT_MAX, false}};
  for (auto [a, want] : cases) EXPECT_EQ(check_power_of_2(a), want) << a;
}

TEST(PowerOfTwoUtilities, NextPowerOfTwo) {
  const std::pair<int, int> cases[] = {{1, 1},      {480, 512}, {512, 512}, {960, 1024},
                                       {1025, 2048}, {0, 0},    {-5, 0},    {(1 << 30) - 1, 1 << 30}};
  for (auto [x, want] : cases) EXPECT_EQ(next_power_of_2(x), want) << x;
  // k>1 is needed because for p=2, p-1=1 is itself a power of two and maps to 1, not 2.
  for (int k = 0; k <= 28; ++k) {
    const int p = 1 << k;
    EXPECT_EQ(next_power_of_2(p), p) << k;
    if (k > 1) {
      EXPECT_EQ(next_power_of_2(p - 1), p) << k;
    }
    if (k > 0) {
      EXPECT_EQ(next_power_of_2(p + 1), 2 * p) << k;
    }
  }
  // The answer would be 2^31, which does not fit in an int, so the call throws out_of_range.
  EXPECT_THROW(next_power_of_2((1 << 30) + 1), std::out_of_range);
}

}  // namespace
