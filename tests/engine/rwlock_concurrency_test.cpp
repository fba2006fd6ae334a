// The room-map lock: nested shared holds pass a waiting writer, new readers
// are not held behind it for as long as a slow earlier reader stays, and
// neither side starves the other when both run back to back.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/halvorn_rwlock.h"
#include "engine/support/order_journal.h"
#include "engine/support/reader_batch.h"
#include "engine/support/watchdog.h"
#include "engine/support/writer_thread.h"

using namespace std::chrono_literals;

namespace {

using clock_type = std::chrono::steady_clock;

}  // namespace

// The writer waits for the outer hold, so a nested request that queued
// behind it would never return.
TEST(RwlockConcurrency, NestedSharedHoldPassesAWaitingWriter) {
  halvorn_rwlock lock;
  order_journal j;
  with_watchdog(30s, [&] {
    lock.lock_shared();
    EXPECT_EQ(lock.shared_holds(), 1);
    writer_thread writer(lock, j);
    writer.wait_until_queued();  // the writer is now queued
    {
      std::shared_lock<halvorn_rwlock> nested(lock);
      EXPECT_EQ(lock.shared_holds(), 2);
      j.note('N');
    }
    EXPECT_EQ(lock.shared_holds(), 1);
    lock.unlock_shared();
    EXPECT_EQ(lock.shared_holds(), 0);
    writer.thread.join();
  });
  EXPECT_EQ(j.order, (std::vector<char>{'N', 'W'}));
}

// A reader that stays inside (a thread descheduled in its call, here the
// test's own thread) holds up the writer queued behind it, but not the new
// readers queued behind that writer: once the writer's mark has stood for
// its patience, they let themselves in, and later ones go in freely while
// the slow hold lasts. The writer still gets the lock once the slow reader
// leaves. Batches of one and of several readers, each batch after the
// previous one has gone.
TEST(RwlockConcurrency, NewReadersPassAWriterHeldUpByASlowReader) {
  halvorn_rwlock lock;
  order_journal j;
  constexpr int kBatches[] = {1, 4, 1, 8, 1, 1};
  with_watchdog(60s, [&] {
    lock.lock_shared();
    writer_thread writer(lock, j);
    writer.wait_until_queued();  // it has marked and waits for this hold
    for (const int batch : kBatches) {
      // On a lock that holds every new reader back until the writer has had
      // its turn, these never return while the slow hold lasts, and the
      // watchdog ends the test.
      run_reader_batch(lock, j, batch);
    }
    {
      // Its own nested request still passes the writer, after all those marks.
      std::shared_lock<halvorn_rwlock> nested(lock);
      j.note('N');
    }
    j.note('S');  // the slow reader leaves
    lock.unlock_shared();
    writer.thread.join();
  });
  std::vector<char> expected;
  for (const int batch : kBatches) expected.insert(expected.end(), batch, 'R');
  expected.insert(expected.end(), {'N', 'S', 'W'});
  EXPECT_EQ(j.order, expected);
}

TEST(RwlockConcurrency, RefusesWhatWouldDeadlockItsOwnThread) {
  halvorn_rwlock lock;
  const auto code_of = [](const auto& f) {
    try {
      f();
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  };
  lock.lock_shared();
  EXPECT_EQ(code_of([&] { lock.lock(); }), EDEADLK);
  lock.unlock_shared();
  lock.lock();
  EXPECT_EQ(code_of([&] { lock.lock_shared(); }), EDEADLK);
  EXPECT_EQ(code_of([&] { lock.lock(); }), EDEADLK);
  lock.unlock();
  // Still usable from another thread afterwards.
  std::thread other([&] { std::shared_lock<halvorn_rwlock> r(lock); });
  other.join();

  // Eight distinct locks shared at once is the most a thread may hold; past
  // that, a ninth is refused, and a lock it holds exclusively is refused
  // for what it is.
  halvorn_rwlock others[8];
  for (auto& o : others) o.lock_shared();
  halvorn_rwlock ninth;
  EXPECT_EQ(code_of([&] { ninth.lock_shared(); }), ENOLCK);
  lock.lock();
  EXPECT_EQ(code_of([&] { lock.lock_shared(); }), EDEADLK);
  lock.unlock();
  for (auto& o : others) o.unlock_shared();
  ninth.lock_shared();  // a freed place is taken again
  ninth.unlock_shared();
}

// Readers that take the lock back to back with no pause, and a writer that
// does the same: both sides keep making progress. The writer's longest
// wait is printed; the verdicts count turns, never time, so a loaded
// machine neither fails nor passes them by its speed.
TEST(RwlockConcurrency, NeitherSideStarvesWhenBothRunFlatOut) {
  halvorn_rwlock lock;
  constexpr int kReaders = 4;
  constexpr int kWrites = 300;
  std::atomic<bool> stop{false};
  std::atomic<long> reads[kReaders] = {};
  long reads_during_hammer = 0;
  long shared_value = 0;
  long hammer_writes = 0;
  double longest_wait_us = 0;
  with_watchdog(120s, [&] {
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        long seen = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          std::shared_lock<halvorn_rwlock> hold(lock);
          seen += shared_value;
          // About 20 µs inside, like an audio call.
          const auto until = clock_type::now() + 20us;
          while (clock_type::now() < until) {
          }
          reads[r].fetch_add(1, std::memory_order_relaxed);
        }
        EXPECT_GE(seen, 0);
      });
    }
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < kWrites; ++i) {
      const auto t0 = clock_type::now();
      {
        std::unique_lock<halvorn_rwlock> w(lock);
        const double us =
            std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
        if (us > longest_wait_us) longest_wait_us = us;
        ++shared_value;
      }
    }
    long before[kReaders];
    for (int r = 0; r < kReaders; ++r) before[r] = reads[r].load();
    const auto every_reader_read = [&] {
      for (int r = 0; r < kReaders; ++r)
        if (reads[r].load() == before[r]) return false;
      return true;
    };
    // Writers back to back do not shut the readers out either: the writer
    // goes on until every reader has had the lock again. Were they shut out,
    // it would never stop, and the watchdog would say so.
    std::thread hammer([&] {
      while (hammer_writes < 2000 || !every_reader_read()) {
        std::unique_lock<halvorn_rwlock> w(lock);
        ++shared_value;
        ++hammer_writes;
      }
    });
    hammer.join();
    stop = true;
    for (auto& t : readers) t.join();
    for (int r = 0; r < kReaders; ++r) reads_during_hammer += reads[r].load() - before[r];
  });
  EXPECT_EQ(shared_value, kWrites + hammer_writes);
  for (const auto& r : reads) EXPECT_GT(r.load(), 0);
  EXPECT_GT(reads_during_hammer, 0);
  std::printf("longest exclusive wait with %d readers flat out: %.0f us; %ld reads during %ld "
              "back-to-back writes\n",
              kReaders, longest_wait_us, reads_during_hammer, hammer_writes);
  ::testing::Test::RecordProperty("longest_wait_us", static_cast<int>(longest_wait_us));
}
