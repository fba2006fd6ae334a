// One talker publishing while listeners read its blocks without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/support/watchdog.h"
#include "spatial/halvorn_talker_stream.h"

using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 480;

void publish_constant(halvorn::talker_stream& stream, float value) {
  float* block = stream.next_block();
  for (int i = 0; i < kFrames; ++i) block[i] = value;
  stream.publish(0, 0, false);
}

bool constant(const float* block, float value) {
  for (int i = 0; i < kFrames; ++i)
    if (block[i] != value) return false;
  return true;
}

struct pacing_case {
  const char* name;
  long lead;  // how far the writer may run ahead of the slowest reader; 0 unpaced
};

class TalkerStreamPacing : public ::testing::TestWithParam<pacing_case> {};

}  // namespace

// The readers' pins alone order their reads before a buffer is reused: the
// pacing below is relaxed, so it gives no ordering of its own, and
// ThreadSanitizer sees a race if a pin does not. Unpaced, the writer laps
// the readers: they lose blocks but never see one change under them.
TEST_P(TalkerStreamPacing, PinnedReadersSeeWholeBlocksAndSpectra) {
  constexpr int kBlocks = 20000, kReaders = 3, kSpectraKept = 8, kCapacity = 104;
  const long lead = GetParam().lead;
  halvorn::talker_stream stream(kFrames, 1, kCapacity, 1024, kSpectraKept);
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, checked{0}, lost{0}, spectra_checked{0};
  std::atomic<uint64_t> position[kReaders] = {};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      uint64_t next = 0;
      while (!done.load(std::memory_order_relaxed) || next < stream.published()) {
        const uint64_t published = stream.published();
        if (next >= published) {
          std::this_thread::yield();
          continue;
        }
        // Reader 2 lags, so it reads old blocks while new ones arrive.
        if (r == 2 && published - next < 40 && !done.load(std::memory_order_relaxed)) {
          std::this_thread::yield();
          continue;
        }
        if (published - next > kCapacity - 1) {
          // Lapped: what is gone is counted as lost.
          lost.fetch_add(static_cast<long>(published - next - (kCapacity - 1)));
          next = published - (kCapacity - 1);
        }
        const halvorn::block_pin pin(stream, next);
        if (!pin.held()) {
          lost.fetch_add(1);
        } else {
          const float want = static_cast<float>(next % 4096);
          bool whole = pin.whisper_room() == static_cast<int>(next % 7) &&
                       constant(pin.samples(), want);
          // A constant block's spectrum is its sum at bin 0.
          if (const Ipp32fc* spectrum = stream.block_spectrum(next)) {
            whole = whole && std::fabs(spectrum[0].re - kFrames * want) <= 1e-3f * kFrames * want;
            spectra_checked.fetch_add(1);
          }
          (whole ? checked : torn).fetch_add(1);
        }
        ++next;
        position[r].store(next, std::memory_order_relaxed);
      }
    });
  }
  for (int b = 0; b < kBlocks; ++b) {
    if (lead > 0) {
      for (const auto& p : position)
        while (b - static_cast<long>(p.load(std::memory_order_relaxed)) > lead)
          std::this_thread::yield();
    }
    float* slot = stream.next_block();
    for (int i = 0; i < kFrames; ++i) slot[i] = static_cast<float>(b % 4096);
    stream.publish(b % 7, 0, true);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(checked.load() + lost.load(), static_cast<long>(kReaders) * kBlocks);
  EXPECT_GT(checked.load(), 0);
  EXPECT_GT(spectra_checked.load(), 0);
  // Three readers hold at most three buffers: a spare is always free.
  EXPECT_EQ(stream.withheld_blocks(), 0u);
  EXPECT_EQ(stream.published(), static_cast<uint64_t>(kBlocks));
}

INSTANTIATE_TEST_SUITE_P(, TalkerStreamPacing,
                         ::testing::Values(pacing_case{"paced", 60}, pacing_case{"unpaced", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Readers stopped inside their read (their pins held, on this same thread)
// while the talker publishes far past the ring: every publish returns, the
// held blocks stay whole, and a block is withheld only while the slot's
// buffer and every spare are held at once.
TEST(TalkerStreamConcurrency, HeldReadersNeverStopTheWriterNorSeeTheirBlockChange) {
  constexpr int kCapacity = 6, kSpares = halvorn::talker_stream::spare_buffers;
  const struct {
    int held_readers;  // pins on the oldest blocks, one each
    uint64_t withheld_while_held;
  } cases[] = {
      {1, 0},
      {kSpares, 0},
      // One more than the spares: once the spares have gone to the first
      // held slots, the last held slot finds every buffer held, and the
      // talker's blocks are withheld until a reader lets go.
      {kSpares + 1, 5 * kCapacity - (kCapacity + kSpares)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_readers);
    halvorn::talker_stream stream(kFrames, 1, kCapacity, 0);
    for (int b = 0; b < kCapacity - 1; ++b) publish_constant(stream, static_cast<float>(b));
    with_watchdog(60s, [&] {
      std::vector<std::unique_ptr<halvorn::block_pin>> held;
      for (int b = 0; b < c.held_readers; ++b) {
        held.push_back(std::make_unique<halvorn::block_pin>(stream, static_cast<uint64_t>(b)));
        ASSERT_TRUE(held.back()->held());
      }
      // Five laps of the ring while the readers are stopped.
      int returned = 0;
      for (int b = kCapacity - 1; b < 5 * kCapacity; ++b, ++returned)
        publish_constant(stream, static_cast<float>(stream.published()));
      EXPECT_EQ(returned, 5 * kCapacity - (kCapacity - 1));
      EXPECT_EQ(stream.withheld_blocks(), c.withheld_while_held);
      EXPECT_EQ(stream.published(), 5 * kCapacity - c.withheld_while_held);
      for (int b = 0; b < c.held_readers; ++b)
        EXPECT_TRUE(constant(held[b]->samples(), static_cast<float>(b))) << "block " << b;
      // Their blocks are gone for anyone who comes now.
      EXPECT_FALSE(halvorn::block_pin(stream, 0).held());
    });
    // Let go: the talker publishes again, into whole buffers.
    const uint64_t resumed = stream.published();
    for (int b = 0; b < 2 * kCapacity; ++b)
      publish_constant(stream, static_cast<float>(stream.published()));
    EXPECT_EQ(stream.published(), resumed + 2 * kCapacity);
    for (uint64_t seq = stream.published() - (kCapacity - 1); seq < stream.published(); ++seq) {
      const halvorn::block_pin pin(stream, seq);
      ASSERT_TRUE(pin.held()) << seq;
      EXPECT_TRUE(constant(pin.samples(), static_cast<float>(seq))) << seq;
    }
  }
}
