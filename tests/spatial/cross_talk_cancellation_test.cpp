#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/halvorn_math.h"
#include "spatial/halvorn_centre_separation.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "support/reference_xtc.h"
#include "support/spatial_fixtures.h"

namespace {

using namespace spatial_test;

constexpr int kRows = halvorn_xtc::angles;
constexpr int kTaps = halvorn_xtc::filter_taps;

struct bin_case {
  const char* name;
  Ipp32fc l, r, c;
};

TEST(CrossTalkCancellationCentre, BinsOnAndOffTheSegment) {
  const bin_case cases[] = {
      {"equal", {0.5f, -2}, {0.5f, -2}, {0.5f, -2}},
      {"same real part", {1, 1}, {1, -1}, {1, 0}},
      {"same imaginary part, axis", {2, 0}, {1, 0}, {0, 0}},
      {"same imaginary part", {1, 2}, {3, 2}, {0, 2}},
      // Line y = 2 - x: the foot (1, 1) lies between the two.
      {"foot inside", {0, 2}, {2, 0}, {1, 1}},
      // Line through the origin: the foot is the origin.
      {"opposite", {1, 1}, {-2, -2}, {0, 0}},
      // Foot (1, 1) outside [2, 3]: the end point of smaller magnitude.
      {"foot outside", {2, 0}, {3, -1}, {2, 0}},
      {"foot outside, right nearer", {3, -1}, {2, 0}, {2, 0}},
      // Equal magnitudes: the foot is the chord's midpoint.
      {"equal magnitudes", {3, 4}, {4, 3}, {3.5f, 3.5f}},
  };
  for (const bin_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bin 0 is the mean; the bin under test sits at 1.
    Ipp32fc L[2] = {{1, 0}, c.l};
    Ipp32fc R[2] = {{3, 0}, c.r};
    Ipp32fc C[2];
    separate_left_right_to_center(L, R, C, 2);
    EXPECT_FLOAT_EQ(C[0].re, 2.0f);
    EXPECT_FLOAT_EQ(C[0].im, 0.0f);
    EXPECT_NEAR(C[1].re, c.c.re, 1e-6f);
    EXPECT_NEAR(C[1].im, c.c.im, 1e-6f);
    EXPECT_NEAR(L[1].re, c.l.re - C[1].re, 1e-6f);
    EXPECT_NEAR(L[1].im, c.l.im - C[1].im, 1e-6f);
    EXPECT_NEAR(R[1].re, c.r.re - C[1].re, 1e-6f);
    EXPECT_NEAR(R[1].im, c.r.im - C[1].im, 1e-6f);
  }
}

// Finite bins whose perpendicular foot is not finite in single precision:
// the plain rule returns a NaN centre, which would reach every output
// sample of the canceller for the next blocks.
TEST(CrossTalkCancellationCentre, AFootThatIsNotFiniteFallsBackToAnEndPoint) {
  const bin_case cases[] = {
      // Imaginary difference 1e-39 (denormal): the slope's normal overflows
      // to -inf, the foot is (-0, NaN).
      {"denormal slope", {0.5f, 1e-39f}, {-0.5f, 0.0f}, {-0.5f, 0.0f}},
      // A real difference of 1e-39: the slope overflows to inf, the foot is
      // NaN.
      {"overflowing slope", {1e-39f, 1.0f}, {0.0f, -1.0f}, {0.0f, -1.0f}},
  };
  for (const bin_case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ipp32fc plain = plain_centre_of_bin(c.l, c.r);
    EXPECT_TRUE(std::isnan(plain.re) || std::isnan(plain.im)) << "the fixture shows the fault";
    Ipp32fc L[2] = {{0, 0}, c.l};
    Ipp32fc R[2] = {{0, 0}, c.r};
    Ipp32fc C[2];
    separate_left_right_to_center(L, R, C, 2);
    EXPECT_EQ(C[1].re, c.c.re);
    EXPECT_EQ(C[1].im, c.c.im);
    EXPECT_TRUE(std::isfinite(L[1].re) && std::isfinite(L[1].im));
    EXPECT_TRUE(std::isfinite(R[1].re) && std::isfinite(R[1].im));
  }
}

TEST(CrossTalkCancellationCentre, ABinAndItsConjugateGetConjugateCentres) {
  const std::vector<float> v = random_signal(4000, 9);
  for (int i = 0; i < 1000; ++i) {
    const Ipp32fc l{v[4 * i], v[4 * i + 1]}, r{v[4 * i + 2], v[4 * i + 3]};
    const Ipp32fc c = centre_of_bin(l, r);
    const Ipp32fc cc = centre_of_bin({l.re, -l.im}, {r.re, -r.im});
    ASSERT_EQ(cc.re, c.re) << i;
    ASSERT_EQ(cc.im, -c.im) << i;
  }
}

// A canceller on a common object with given filter tables.
class xtc_rig {
 public:
  xtc_rig(int frames, std::vector<float> ltol_, std::vector<float> ltor_,
          std::vector<float> rtol_, std::vector<float> rtor_)
      : common(frames, 1),
        ltol(std::move(ltol_)),
        ltor(std::move(ltor_)),
        rtol(std::move(rtol_)),
        rtor(std::move(rtor_)) {
    tables = halvorn_xtc::initialize_cross_talk_dataset(common.get(), ltol.data(), ltor.data(),
                                                         rtol.data(), rtor.data());
    xtc = std::make_unique<halvorn_xtc>(frames, common.get());
  }
  static xtc_rig random(int frames, unsigned seed) {
    return xtc_rig(frames, random_table(kRows, kTaps, seed), random_table(kRows, kTaps, seed + 1),
                   random_table(kRows, kTaps, seed + 2), random_table(kRows, kTaps, seed + 3));
  }

  fixture_common common;
  std::vector<float> ltol, ltor, rtol, rtor;
  halvorn::table_block tables;  // the spectra the views point into
  std::unique_ptr<halvorn_xtc> xtc;
};

bool silent(const std::vector<float>& b) { return max_abs(b.data(), static_cast<int>(b.size())) == 0; }

TEST(CrossTalkCancellation, FirstCallsAreSilentWhileTheQueuesFill) {
  struct silence_case {
    int frames;
    std::vector<int> silent_calls;  // 1-based, among the first 40
  };
  const silence_case cases[] = {{1024, {}}, {512, {1}}, {480, {1, 2, 17}}, {960, {1}}};
  for (const silence_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames");
    xtc_rig r = xtc_rig::random(c.frames, 1);
    std::vector<int> got;
    for (int call = 1; call <= 40; ++call) {
      std::vector<float> io = random_signal(2 * c.frames, 100 + call);
      r.xtc->process(io.data(), io.data(), 15);
      if (silent(io)) got.push_back(call);
    }
    EXPECT_EQ(got, c.silent_calls);
  }
}

// Identical channels have no side signal: both speakers carry the centre,
// raised to 1.3225, 1536 samples plus the queueing delay late.
TEST(CrossTalkCancellation, ACentredSourceComesOutOfBothSpeakers) {
  struct delay_case {
    int frames, queueing_delay;
  };
  const delay_case cases[] = {{1024, 0}, {512, 512}, {960, 960}, {480, 1440}};
  for (const delay_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames");
    xtc_rig r = xtc_rig::random(c.frames, 2);
    const int calls = 40;
    const std::vector<float> x = random_signal(c.frames * calls, 3);
    std::vector<float> left, right;
    std::vector<float> io(2 * c.frames);
    for (int call = 0; call < calls; ++call) {
      hvn_copy(x.data() + call * c.frames, io.data(), c.frames);
      hvn_copy(x.data() + call * c.frames, io.data() + c.frames, c.frames);
      r.xtc->process(io.data(), io.data(), 30);
      left.insert(left.end(), io.begin(), io.begin() + c.frames);
      right.insert(right.end(), io.begin() + c.frames, io.end());
    }
    const int delay = 1536 + c.queueing_delay;
    // From the 18th call on no call is silent any more.
    for (int t = 18 * c.frames; t < calls * c.frames; ++t) {
      ASSERT_NEAR(left[t], 1.3225f * x[t - delay], 2e-5f) << t;
      ASSERT_NEAR(right[t], 1.3225f * x[t - delay], 2e-5f) << t;
    }
  }
}

// The canceller against the plain computation on random stereo input and
// random filters, with the angle changing between blocks.
TEST(CrossTalkCancellation, MatchesTheStraightforwardCancellerOnRandomInput) {
  for (int frames : {480, 512, 960, 1024}) {
    SCOPED_TRACE(testing::Message() << frames << " frames");
    xtc_rig r = xtc_rig::random(frames, 5);
    reference_xtc ref(frames, r.ltol.data(), r.ltor.data(), r.rtol.data(), r.rtor.data());
    const int calls = 6144 * 2 / frames;
    float worst = 0, peak = 0;
    for (int call = 0; call < calls; ++call) {
      const int angle = (call / 3) * 13 % kRows;
      std::vector<float> ours = random_signal(2 * frames, 1000 + call);
      // The right channel partly follows the left, so there is a centre.
      for (int i = 0; i < frames; ++i) ours[frames + i] = 0.6f * ours[i] + 0.4f * ours[frames + i];
      std::vector<float> theirs = ours;
      r.xtc->process(ours.data(), ours.data(), angle);
      ref.process(theirs.data(), angle);
      worst = std::fmax(worst, max_abs_difference(ours.data(), theirs.data(), 2 * frames));
      peak = std::fmax(peak, max_abs(theirs.data(), 2 * frames));
    }
    EXPECT_GT(peak, 1.0f);
    EXPECT_LE(worst, 1e-5f * peak);
  }
}

TEST(CrossTalkCancellation, SeparateInputAndOutputBlocks) {
  xtc_rig a = xtc_rig::random(512, 7);
  xtc_rig b = xtc_rig::random(512, 7);
  for (int call = 0; call < 8; ++call) {
    std::vector<float> in = random_signal(1024, call);
    std::vector<float> out(1024, -1.0f);
    a.xtc->process(in.data(), out.data(), 20);
    b.xtc->process(in.data(), in.data(), 20);
    EXPECT_EQ(out, in) << call;
  }
}

#ifndef NDEBUG
TEST(CrossTalkCancellationDeathTest, AnAngleBeyondTheRowsIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  xtc_rig r = xtc_rig::random(1024, 1);
  std::vector<float> io(2048, 0.0f);
  EXPECT_DEATH(r.xtc->process(io.data(), io.data(), 90), "");
  EXPECT_DEATH(r.xtc->process(io.data(), io.data(), -1), "");
}
#endif

}  // namespace
