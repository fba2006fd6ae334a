// The room-map lock beside slow readers: a writer waits for the holds in
// force when it asked and for at most one more hold of each slow reader
// thread, goes in as soon as they have left, and a writer that is itself
// descheduled with its mark up holds new readers back for its patience only.
//
// The readers here hold for longer than the writer's patience (32 ms) by
// sleeping 40 ms or more: that only makes sure their holds outlast it. The
// verdicts are orders and whether a call returns, never durations.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/halvorn_rwlock.h"
#include "engine/support/order_journal.h"
#include "engine/support/reader_batch.h"
#include "engine/support/thread_state.h"
#include "engine/support/watchdog.h"
#include "engine/support/writer_thread.h"

using namespace std::chrono_literals;

namespace {

// Longer than the writer's patience.
constexpr auto kLongHold = 40ms;

}  // namespace

// A slow caller that loops: stopped inside its hold for longer than the
// writer's patience, released, and at once back for the next call. Each time
// it lets the writer that asked during its hold go first; a lock that let it
// straight back in would make the writer wait for its next hold too, and for
// the next (here the test joins the writer while holding the lock, so that
// shows as a deadlock the watchdog reports).
TEST(RwlockWriterBound, ASlowReaderThatLoopsLetsTheWriterItHeldUpGoFirst) {
  halvorn_rwlock lock;
  order_journal j;
  constexpr int kRounds = 3;
  with_watchdog(60s, [&] {
    lock.lock_shared();
    for (int round = 0; round < kRounds; ++round) {
      writer_thread writer(lock, j);
      writer.wait_until_queued();
      std::this_thread::sleep_for(kLongHold);
      lock.unlock_shared();
      lock.lock_shared();  // the next call, at once
      j.note('S');
      writer.thread.join();
    }
    lock.unlock_shared();
  });
  std::vector<char> expected;
  for (int round = 0; round < kRounds; ++round) expected.insert(expected.end(), {'W', 'S'});
  EXPECT_EQ(j.order, expected);
}

// Two reader threads whose long holds overlap: each takes the lock again as
// soon as it has let go, and lets go only once the other one is inside
// again (or waits to be, and the writer waits too) and a long hold later.
// With the marks of a waiting writer opened by each new hold, the writer
// would wait for ever; here it waits for the hold in force when it asked and
// the one hold that began while it waited.
TEST(RwlockWriterBound, ReadersWhoseHoldsOverlapDoNotKeepAWriterOut) {
  halvorn_rwlock lock;
  order_journal j;
  constexpr int kHolds = 6;  // hold k by thread k % 2
  std::array<std::atomic<bool>, kHolds> asked{};
  std::array<std::atomic<bool>, kHolds> begun{};
  std::array<std::atomic<pid_t>, 2> tids{};
  std::atomic<bool> second_may_start{false};
  std::unique_ptr<writer_thread> writer;
  const auto next_is_in_or_queued = [&](int k) {
    if (k + 1 == kHolds || begun[k + 1].load()) return true;
    // The first overlap is the point of the test: wait for the second
    // hold itself. Later ones may wait for the writer instead.
    return k > 0 && asked[k + 1].load() && is_asleep(tids[(k + 1) % 2].load()) &&
           writer->waits_or_went();
  };
  const auto reader = [&](int first) {
    tids[first] = ::gettid();
    if (first == 1)
      while (!second_may_start.load()) std::this_thread::sleep_for(1ms);
    for (int k = first; k < kHolds; k += 2) {
      asked[k] = true;
      lock.lock_shared();
      j.note(static_cast<char>('0' + k));
      begun[k] = true;
      while (!next_is_in_or_queued(k)) std::this_thread::sleep_for(100us);
      std::this_thread::sleep_for(kLongHold);
      lock.unlock_shared();
    }
  };
  with_watchdog(60s, [&] {
    std::thread first(reader, 0);
    while (!begun[0].load()) std::this_thread::sleep_for(1ms);
    writer = std::make_unique<writer_thread>(lock, j);
    writer->wait_until_queued();
    second_may_start = true;
    std::thread second(reader, 1);
    first.join();
    second.join();
    writer->thread.join();
  });
  const std::vector<char> order = j.seen();
  ASSERT_EQ(order.size(), static_cast<size_t>(kHolds + 1));
  EXPECT_EQ(order[0], '0');
  EXPECT_EQ(order[1], '1');
  EXPECT_EQ(order[2], 'W');
}

// A writer descheduled right after putting up its mark (stopped here by the
// test hook) holds the readers that come after it back for its patience
// only, also once the reader it waited for has gone: they let themselves in
// without it. Once it runs again it waits for
// them and then goes in.
namespace {
std::atomic<bool> writer_stopped{false};
std::atomic<bool> writer_may_go{false};
thread_local bool stop_at_mark = false;

void stop_writer_at_mark(const halvorn_rwlock&) {
  if (!stop_at_mark) return;
  stop_at_mark = false;
  writer_stopped = true;
  writer_stopped.notify_all();
  writer_may_go.wait(false);
}
}  // namespace

TEST(RwlockWriterBound, AWriterStoppedWithItsMarkUpHoldsReadersBackOnlyForItsPatience) {
  halvorn_rwlock lock;
  order_journal j;
  writer_stopped = false;
  writer_may_go = false;
  halvorn_rwlock::set_mark_pause_for_tests(stop_writer_at_mark);
  with_watchdog(60s, [&] {
    lock.lock_shared();  // so that the writer has to put up its mark
    std::thread writer([&] {
      stop_at_mark = true;
      std::unique_lock<halvorn_rwlock> w(lock);
      j.note('W');
    });
    writer_stopped.wait(false);
    lock.unlock_shared();
    // Were these bound by the writer's own timer, they would wait for as
    // long as it is stopped, and the watchdog would end the test.
    run_reader_batch(lock, j, 3);
    {
      // One of them still inside when the writer runs again.
      std::shared_lock<halvorn_rwlock> hold(lock);
      j.note('r');
      writer_may_go = true;
      writer_may_go.notify_all();
      std::this_thread::sleep_for(5ms);
      j.note('s');
    }
    writer.join();
  });
  halvorn_rwlock::set_mark_pause_for_tests(nullptr);
  EXPECT_EQ(j.order, (std::vector<char>{'R', 'R', 'R', 'r', 's', 'W'}));
}

// The last of the readers a writer waited for leaves: the writer goes in
// there and then, without sleeping again (an earlier version rested for a
// while after letting readers pass, whether or not anybody was left).
TEST(RwlockWriterBound, AWriterWhoseReadersHaveLeftGoesInWithoutSleepingAgain) {
  halvorn_rwlock lock;
  order_journal j;
  bool slept_again = false;
  with_watchdog(60s, [&] {
    lock.lock_shared();
    writer_thread writer(lock, j);
    writer.wait_until_queued();
    // A reader that lets itself in past the writer's mark, and leaves.
    std::thread passer([&] {
      std::shared_lock<halvorn_rwlock> hold(lock);
      j.note('P');
    });
    passer.join();
    lock.unlock_shared();
    // Nobody holds or wants the lock but the writer, which has been woken.
    while (!writer.got_in.load()) {
      // Asleep and still not in: it slept on its way in, not on its way out.
      if (is_asleep(writer.tid.load()) && !writer.got_in.load()) {
        slept_again = true;
        break;
      }
      std::this_thread::sleep_for(100us);
    }
    writer.thread.join();
  });
  EXPECT_FALSE(slept_again);
  EXPECT_EQ(j.order, (std::vector<char>{'P', 'W'}));
}

// A note a thread keeps about a writer names its lock: a lock made at the
// address of a destroyed one, whose writer the thread had held up, is not
// taken for it (the new lock's first turn has the same number as the old
// one's, so the thread would wait for a writer that never comes).
TEST(RwlockWriterBound, ANoteOutlivesItsLockWithoutHoldingUpTheNextAtItsAddress) {
  alignas(halvorn_rwlock) unsigned char storage[sizeof(halvorn_rwlock)];
  order_journal j;
  with_watchdog(30s, [&] {
    auto* first = new (storage) halvorn_rwlock;
    first->lock_shared();
    writer_thread writer(*first, j);
    writer.wait_until_queued();
    std::this_thread::sleep_for(kLongHold);
    first->unlock_shared();  // outlasted the writer: noted
    writer.thread.join();
    first->~halvorn_rwlock();
    auto* second = new (storage) halvorn_rwlock;
    second->lock_shared();
    j.note('S');
    second->unlock_shared();
    second->~halvorn_rwlock();
  });
  EXPECT_EQ(j.order, (std::vector<char>{'W', 'S'}));
}

// A thread keeps four notes; a fifth replaces the oldest, never the newest,
// also once one of the four was spent and its place taken by a newer note.
// The newest here names a writer that still waits when the thread asks for
// that lock again: the thread lets it go first. A lost note would let the
// thread open the writer's long-standing mark and go in.
//
// Each writer also waits for a second reader, which leaves after the noted
// thread: so the writer cannot go in the moment the noted thread leaves,
// which would leave no waiting writer to note.
namespace {
struct second_reader {
  std::atomic<bool> in{false};
  std::atomic<bool> may_leave{false};
  std::thread thread;
  explicit second_reader(halvorn_rwlock& lock)
      : thread([this, &lock] {
          std::shared_lock<halvorn_rwlock> hold(lock);
          in = true;
          may_leave.wait(false);
        }) {
    while (!in.load()) std::this_thread::sleep_for(100us);
  }
  void leave() {
    may_leave = true;
    may_leave.notify_all();
    thread.join();
  }
};
}  // namespace

TEST(RwlockWriterBound, AFullTableOfNotesLetsTheOldestGo) {
  halvorn_rwlock locks[6];
  order_journal setup;
  order_journal j;
  std::atomic<pid_t> noted_tid{0};
  std::atomic<bool> asking{false};
  std::atomic<bool> asked_in{false};
  std::unique_ptr<second_reader> newest_other;
  std::unique_ptr<writer_thread> newest_writer;
  with_watchdog(60s, [&] {
    // Its own thread, so that its table holds no notes of earlier tests.
    std::thread noted([&] {
      noted_tid = ::gettid();
      const auto outlast_a_writer = [&](halvorn_rwlock& lock, order_journal& journal) {
        lock.lock_shared();
        auto other = std::make_unique<second_reader>(lock);
        auto writer = std::make_unique<writer_thread>(lock, journal);
        writer->wait_until_queued();
        std::this_thread::sleep_for(kLongHold);
        lock.unlock_shared();  // noted
        return std::make_pair(std::move(other), std::move(writer));
      };
      for (int i = 0; i < 4; ++i) {
        auto [other, writer] = outlast_a_writer(locks[i], setup);
        other->leave();
        writer->thread.join();
      }
      { std::shared_lock<halvorn_rwlock> spent(locks[0]); }  // its writer has had its turn
      std::tie(newest_other, newest_writer) = outlast_a_writer(locks[4], j);
      {
        auto [other, writer] = outlast_a_writer(locks[5], setup);  // the table is full
        other->leave();
        writer->thread.join();
      }
      asking = true;
      locks[4].lock_shared();
      j.note('T');
      asked_in = true;
      locks[4].unlock_shared();
    });
    // The newest note's writer may go in once the noted thread waits for
    // it, or has gone in past it.
    while (!asked_in.load() && !(asking.load() && is_asleep(noted_tid.load())))
      std::this_thread::sleep_for(100us);
    newest_other->leave();
    noted.join();
    newest_writer->thread.join();
  });
  EXPECT_EQ(j.seen(), (std::vector<char>{'W', 'T'}));
}

// More than 2^24 shared turns between two writers: the arrival count wraps
// (here to zero exactly), and the writer still waits for the one reader
// inside.
TEST(RwlockWriterBound, ArrivalCountsThatWrapStillHoldTheWriterBackForTheReaderInside) {
  halvorn_rwlock lock;
  order_journal j;
  with_watchdog(240s, [&] {
    lock.lock_shared();
    std::thread others([&] {
      for (uint32_t i = 0; i < (1u << 24) - 1; ++i) {
        lock.lock_shared();
        lock.unlock_shared();
      }
    });
    others.join();
    writer_thread writer(lock, j);
    writer.wait_until_queued();
    j.note('S');
    lock.unlock_shared();
    writer.thread.join();
  });
  EXPECT_EQ(j.order, (std::vector<char>{'S', 'W'}));
}
