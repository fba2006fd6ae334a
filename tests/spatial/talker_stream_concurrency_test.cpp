// One talker publishing while listeners read its blocks without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "spatial/halvorn_talker_stream.h"

TEST(TalkerStreamConcurrency, ReadersSeeWholeBlocksOrKnowTheyLostThem) {
  constexpr int kFrames = 480, kBlocks = 20000, kReaders = 3;
  halvorn::talker_stream stream(kFrames, 1, 104, 1024);
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, checked{0}, lost{0};
  // The writer stays at most 60 blocks ahead of every reader, as real time
  // paces a talker; the readers then never read a slot being rewritten.
  std::atomic<uint64_t> position[kReaders] = {};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      uint64_t next = 0;
      while (!done.load() || next < stream.published()) {
        const uint64_t published = stream.published();
        if (next >= published) {
          std::this_thread::yield();
          continue;
        }
        // Reader 2 lags, so it reads old blocks while new ones arrive.
        if (r == 2 && published - next < 40 && !done.load()) {
          std::this_thread::yield();
          continue;
        }
        const float* block = stream.samples(next);
        const float want = static_cast<float>(next % 4096);
        bool whole = true;
        for (int i = 0; i < kFrames; ++i) whole = whole && block[i] == want;
        const bool rooms = stream.whisper_room(next) == static_cast<int>(next % 7);
        if (!stream.still_readable(next)) {
          lost.fetch_add(1);
        } else if (!whole || !rooms) {
          torn.fetch_add(1);
        } else {
          checked.fetch_add(1);
        }
        ++next;
        position[r].store(next);
      }
    });
  }
  for (int b = 0; b < kBlocks; ++b) {
    for (const auto& p : position)
      while (b - static_cast<long>(p.load()) > 60) std::this_thread::yield();
    float* slot = stream.next_block();
    for (int i = 0; i < kFrames; ++i) slot[i] = static_cast<float>(b % 4096);
    stream.publish(b % 7, 0, b % 2 == 0);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(checked.load() + lost.load(), static_cast<long>(kReaders) * kBlocks);
  EXPECT_GT(checked.load(), 0);
}
