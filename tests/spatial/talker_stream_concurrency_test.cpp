// One talker publishing while listeners read its blocks without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "spatial/halvorn_talker_stream.h"

// The readers' pins alone order their reads before the slot is reused: the
// pacing below is relaxed, so it gives no ordering of its own, and
// ThreadSanitizer sees a race if a pin does not.
TEST(TalkerStreamConcurrency, PinnedReadersSeeWholeBlocksAndSpectra) {
  constexpr int kFrames = 480, kBlocks = 20000, kReaders = 3, kSpectraKept = 8;
  halvorn::talker_stream stream(kFrames, 1, 104, 1024, kSpectraKept);
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, checked{0}, lost{0}, spectra_checked{0};
  // The writer stays at most 60 blocks ahead of every reader, as real time
  // paces a talker.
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
        const halvorn::block_pin pin(stream, next);
        if (!pin.held()) {
          lost.fetch_add(1);
        } else {
          const float want = static_cast<float>(next % 4096);
          const float* block = stream.samples(next);
          bool whole = stream.whisper_room(next) == static_cast<int>(next % 7);
          for (int i = 0; i < kFrames; ++i) whole = whole && block[i] == want;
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
    for (const auto& p : position)
      while (b - static_cast<long>(p.load(std::memory_order_relaxed)) > 60) std::this_thread::yield();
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
}

// A reader still holding the oldest block when its slot's turn comes holds
// the writer back until it lets go; the block stays whole meanwhile.
TEST(TalkerStreamConcurrency, WriterWaitsForAReaderOfTheSlotItReuses) {
  constexpr int kFrames = 480, kCapacity = 6;
  halvorn::talker_stream stream(kFrames, 1, kCapacity, 0);
  auto publish = [&](int b) {
    float* slot = stream.next_block();
    for (int i = 0; i < kFrames; ++i) slot[i] = static_cast<float>(b);
    stream.publish(0, 0, false);
  };
  for (int b = 0; b < kCapacity - 1; ++b) publish(b);
  std::thread writer;
  {
    const halvorn::block_pin oldest(stream, 0);
    ASSERT_TRUE(oldest.held());
    writer = std::thread([&] {
      for (int b = kCapacity - 1; b < kCapacity + 2; ++b) publish(b);
    });
    // Block 5 reuses no slot; block 6 would reuse block 0's. Once block 5
    // is out, the writer has time to go wrong before the checks.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stream.published() < static_cast<uint64_t>(kCapacity) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.published(), static_cast<uint64_t>(kCapacity));
    EXPECT_EQ(stream.samples(0)[kFrames - 1], 0.0f);
  }
  writer.join();
  EXPECT_EQ(stream.published(), static_cast<uint64_t>(kCapacity + 2));
  EXPECT_EQ(stream.samples(kCapacity)[0], static_cast<float>(kCapacity));
}
