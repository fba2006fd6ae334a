#include <gtest/gtest.h>

#include "spatial/halvorn_hrtf_interpolation.h"

namespace {

using halvorn::hrtf_interpolation;
using halvorn::hrtf_pair_used;
using halvorn::interpolate_hrtf;

struct interpolation_case {
  const char* name;
  halvorn::hrtf_placement placement;
  bool reverb;
  int index[8];
  float weight[8];
};

constexpr float wa350 = 1.0f - 5 * 0.06666667f;

const interpolation_case kCases[] = {
    // Straight ahead on layer 1: elevation index 3, azimuth index 0.
    {"front", {0, 0, 0, 0}, false, {240, 408, 264, 432, 241, 409, 265, 433}, {1, 0, 0, 0, 0, 0, 0, 0}},
    // -90 wraps to 270 degrees, azimuth index 18.
    {"left", {-90, 0, 0, 0}, false, {258, 426, 282, 450, 259, 427, 283, 451}, {1, 0, 0, 0, 0, 0, 0, 0}},
    // 350 degrees: between index 23 and index 0 of the same ring.
    {"wraps past 345",
     {350, 0, 0, 0},
     false,
     {263, 431, 287, 455, 240, 408, 264, 432},
     {wa350, 0, 0, 0, 1 - wa350, 0, 0, 0}},
    // Straight above: the row beyond +90 gets weight 0.
    {"zenith", {0, 90, 0, 0}, false, {312, 480, 336, 504, 313, 481, 337, 505}, {1, 0, 0, 0, 0, 0, 0, 0}},
    // Reverb on at 150 units: halfway between layers 1 and 2.
    {"reverb 150", {0, 0, 150, 0}, true, {240, 408, 264, 432, 241, 409, 265, 433},
     {0.5f, 0.5f, 0, 0, 0, 0, 0, 0}},
    // Reverb on at 300 units: layer 3, and no layer above it.
    {"reverb 300", {0, 0, 300, 150}, true, {576, 744, 600, 768, 577, 745, 601, 769},
     {1, 0, 0, 0, 0, 0, 0, 0}},
    // Reverb on at 0 units: layer 0.
    {"reverb near", {15, -90, 0, 0}, true, {1, 169, 25, 193, 2, 170, 26, 194}, {1, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(HrtfInterpolation, GridIndicesAndWeights) {
  for (const interpolation_case& c : kCases) {
    SCOPED_TRACE(c.name);
    const hrtf_interpolation got = interpolate_hrtf(c.placement, c.reverb);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(got.direction_index[k], c.index[k]) << "pair " << k;
      EXPECT_FLOAT_EQ(got.weight[k], c.weight[k]) << "pair " << k;
    }
  }
}

TEST(HrtfInterpolation, WeightsOfAPointBetweenGridEntries) {
  // 20 degrees right, 10 above, 130 units with reverb: every pair in use.
  const hrtf_interpolation got = interpolate_hrtf({20, 10, 130, 0}, true);
  const float wa = 1.0f - 5 * 0.06666667f;
  const float we = 1.0f - 10 * 0.033333335f;
  const float h = 0.3f;
  const float l = 1.0f - h;
  const float expected[8] = {wa * we * l,       wa * we * h,       wa * (1 - we) * l,
                             wa * (1 - we) * h, (1 - wa) * we * l, (1 - wa) * we * h,
                             (1 - wa) * (1 - we) * l, (1 - wa) * (1 - we) * h};
  const int index[8] = {168 + 72 + 1, 336 + 72 + 1, 168 + 96 + 1, 336 + 96 + 1,
                        168 + 72 + 2, 336 + 72 + 2, 168 + 96 + 2, 336 + 96 + 2};
  float sum = 0;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(got.weight[k], expected[k]) << k;
    EXPECT_EQ(got.direction_index[k], index[k]) << k;
    sum += got.weight[k];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(HrtfInterpolation, PairsInUse) {
  EXPECT_TRUE(hrtf_pair_used(0, 1.0f));
  EXPECT_TRUE(hrtf_pair_used(671, 0.01f));
  EXPECT_FALSE(hrtf_pair_used(671, 0.009f));
  EXPECT_FALSE(hrtf_pair_used(672, 1.0f));
  EXPECT_FALSE(hrtf_pair_used(-1, 1.0f));
  EXPECT_FALSE(hrtf_pair_used(10, 0.0f));
}

}  // namespace
