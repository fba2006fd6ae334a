/*
 * Checks the talker stream's single-threaded contract: published blocks and their whisper and
 * sidebar rooms stay readable through a block_pin until the ring reuses their slot, the optional
 * spectra match a half-spectrum transform computed independently, and unsupported sizes are
 * refused at construction.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_talker_stream.h"
#include "support/spatial_fixtures.h"

namespace {

constexpr int kFrames = 480;
constexpr int kFftSize = 1024;

void publish(halvorn::talker_stream& s, const float* block, int whisper, int sidebar,
             bool spectra) {
  // Copies frames times channels samples into the buffer next_block hands out, then publish makes
  // it visible with its rooms.
  hvn_copy(block, s.next_block(), s.get_frames() * s.get_channels());
  s.publish(whisper, sidebar, spectra);
}

TEST(TalkerStream, KeepsTheLastBlocksWithTheirRoomsUntilOverwritten) {
  halvorn::talker_stream s(kFrames, 2, 5, 0);
  EXPECT_EQ(s.published(), 0u);
  std::vector<float> block(2 * kFrames);
  for (int b = 0; b < 7; ++b) {
    // Each sample encodes its block and its index, so a sample from the wrong block or offset
    // fails the check.
    for (int i = 0; i < 2 * kFrames; ++i) block[i] = static_cast<float>(b * 10000 + i);
    publish(s, block.data(), b, -b, false);
  }
  EXPECT_EQ(s.published(), 7u);
  // Five slots: blocks 3 to 6 are whole, block 2's slot is the one the
  // next block fills.
  for (uint64_t seq = 3; seq < 7; ++seq) {
    SCOPED_TRACE(seq);
    const halvorn::block_pin pin(s, seq);
    ASSERT_TRUE(pin.held());
    EXPECT_EQ(pin.samples()[kFrames + 3], static_cast<float>(seq * 10000 + kFrames + 3));
    EXPECT_EQ(pin.whisper_room(), static_cast<int>(seq));
    EXPECT_EQ(pin.sidebar_room(), -static_cast<int>(seq));
    EXPECT_EQ(s.block_spectrum(seq), nullptr);
  }
  // With capacity 5 only capacity - 1 blocks stay pinnable, and a sequence not yet published is
  // refused as well.
  EXPECT_FALSE(halvorn::block_pin(s, 2).held());
  EXPECT_FALSE(halvorn::block_pin(s, 1).held());
  EXPECT_FALSE(halvorn::block_pin(s, 7).held());
}

// The spectra are exactly what a listener computed for itself before: the
// block, and the block starting half a block earlier (silence before the
// first one).
TEST(TalkerStream, SpectraAreTheBlockAndTheHalfShiftedBlock) {
  halvorn::talker_stream s(kFrames, 1, 6, kFftSize, 4);
  halvorn::half_spectrum_fft own(kFftSize, false);
  const int bins = halvorn::half_spectrum_bins(kFftSize);
  const int e = kFrames / 2;
  const std::vector<float> x = spatial_test::random_signal(kFrames * 6, 4);
  for (int b = 0; b < 6; ++b) {
    SCOPED_TRACE(b);
    const float* cur = x.data() + b * kFrames;
    publish(s, cur, 0, 0, b != 3);
    if (b == 3) {
      EXPECT_EQ(s.block_spectrum(3), nullptr);
      continue;
    }
    hvn_copy(cur, own.input(), kFrames);
    // Copied because the next forward call reuses own's output buffer; want_half can stay a
    // pointer since own is not called again in this pass.
    const std::vector<Ipp32fc> want_block(own.forward(), own.forward() + bins);
    std::vector<float> half(kFrames, 0.0f);
    // Half block: the last 240 samples of the previous block, then the first 240 of this one;
    // block 0 has zeros in front.
    if (b > 0) hvn_copy(x.data() + (b - 1) * kFrames + e, half.data(), kFrames - e);
    hvn_copy(cur, half.data() + (kFrames - e), e);
    hvn_copy(half.data(), own.input(), kFrames);
    const Ipp32fc* want_half = own.forward();
    const Ipp32fc* got_block = s.block_spectrum(b);
    const Ipp32fc* got_half = s.half_spectrum(b);
    ASSERT_NE(got_block, nullptr);
    for (int k = 0; k < bins; ++k) {
      // Exact equality: the stream must produce bit-identical bins, not merely close ones.
      ASSERT_EQ(got_block[k].re, want_block[k].re) << k;
      ASSERT_EQ(got_block[k].im, want_block[k].im) << k;
      ASSERT_EQ(got_half[k].re, want_half[k].re) << k;
      ASSERT_EQ(got_half[k].im, want_half[k].im) << k;
    }
  }
  // Four spectra slots: block 1 is gone, block 2 still there.
  EXPECT_EQ(s.block_spectrum(1), nullptr);
  EXPECT_NE(s.block_spectrum(2), nullptr);
}

TEST(TalkerStream, RefusesSizesItCannotServe) {
  // Each line changes one argument from the accepted 480 frames, 1 channel, capacity 4 and fft
  // size 0.
  EXPECT_THROW(halvorn::talker_stream(481, 1, 4, 0), std::invalid_argument);
  EXPECT_THROW(halvorn::talker_stream(480, 3, 4, 0), std::invalid_argument);
  EXPECT_THROW(halvorn::talker_stream(480, 1, 1, 0), std::invalid_argument);
  EXPECT_THROW(halvorn::talker_stream(480, 1, 4, 512), std::invalid_argument);
}

}  // namespace
