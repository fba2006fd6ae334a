// The room-map lock's wake chain: readers queued behind a writer wake one
// another when it releases, and one that is slow to pass the wake on (here
// stopped by the test hook right after its wake) does not hold the others
// back, however they came to queue: behind the writer's hold, or behind its
// mark while it still waited for an earlier reader and before it went in.
//
// The writer's patience is set far beyond any test's length, so that no
// reader's own timer for the mark can stand in for the chain's bound: on a
// lock whose sleepers behind a waiting mark look again only at its
// patience, the readers behind the stopped one stay out until it is let go.
// The verdict is the order in which they got in.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/halvorn_rwlock.h"
#include "engine/support/order_journal.h"
#include "engine/support/thread_state.h"
#include "engine/support/watchdog.h"

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kHourNs = 3'600'000'000'000;
constexpr int kReaders = 3;

// The first reader woken at the gate stops there, as a descheduled one
// would, until the test lets it go.
std::atomic<pid_t> stopped_reader{0};
std::atomic<bool> stopped_may_go{false};

void stop_first_woken_reader(const halvorn_rwlock&) {
  pid_t none = 0;
  if (!stopped_reader.compare_exchange_strong(none, ::gettid())) return;
  stopped_may_go.wait(false);
}

struct test_hooks {
  test_hooks() {
    stopped_reader = 0;
    stopped_may_go = false;
    halvorn_rwlock::set_patience_for_tests(kHourNs, kHourNs);
    halvorn_rwlock::set_gate_wake_pause_for_tests(stop_first_woken_reader);
  }
  ~test_hooks() {
    halvorn_rwlock::set_gate_wake_pause_for_tests(nullptr);
    halvorn_rwlock::set_patience_for_tests(0, 0);
  }
};

enum class queued_behind { hold, waiting_mark };

}  // namespace

class RwlockWakeChain : public ::testing::TestWithParam<queued_behind> {};

TEST_P(RwlockWakeChain, ReadersBehindAStoppedOneStillGetIn) {
  const bool behind_mark = GetParam() == queued_behind::waiting_mark;
  test_hooks hooks;
  halvorn_rwlock lock;
  order_journal j;
  std::atomic<pid_t> writer_tid{0};
  std::atomic<bool> writer_in{false};
  std::atomic<bool> writer_may_leave{false};
  std::vector<char> order_while_stopped;
  with_watchdog(60s, [&] {
    if (behind_mark) lock.lock_shared();  // the earlier reader the writer waits for
    std::thread writer([&] {
      writer_tid = ::gettid();
      std::unique_lock<halvorn_rwlock> w(lock);
      j.note('W');
      writer_in = true;
      writer_may_leave.wait(false);
    });
    if (behind_mark) {
      wait_until_asleep(writer_tid);  // its mark is up
    } else {
      while (!writer_in.load()) std::this_thread::sleep_for(100us);
    }
    std::atomic<pid_t> tids[kReaders] = {};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        tids[r] = ::gettid();
        std::shared_lock<halvorn_rwlock> hold(lock);
        j.note(::gettid() == stopped_reader.load() ? 'F' : 'R');
      });
    for (const auto& tid : tids) wait_until_asleep(tid);

    // The writer goes in (behind the mark) and out; the release wakes one
    // reader, which stops before it wakes the next.
    writer_may_leave = true;
    writer_may_leave.notify_all();
    if (behind_mark) lock.unlock_shared();
    const auto others_in = [&] {
      const std::vector<char> seen = j.seen();
      const long in = std::count(seen.begin(), seen.end(), 'R');
      return in == kReaders || (in == kReaders - 1 && stopped_reader.load() != 0);
    };
    // The bound only ends a failing test.
    for (auto waited = 0ms; !others_in() && waited < 20s; waited += 1ms)
      std::this_thread::sleep_for(1ms);
    order_while_stopped = j.seen();
    stopped_may_go = true;
    stopped_may_go.notify_all();
    for (auto& t : readers) t.join();
    writer.join();
  });
  std::vector<char> expected{'W'};
  expected.insert(expected.end(), kReaders - (stopped_reader.load() != 0 ? 1 : 0), 'R');
  EXPECT_EQ(order_while_stopped, expected);
  if (stopped_reader.load() != 0) expected.push_back('F');
  EXPECT_EQ(j.seen(), expected);
}

INSTANTIATE_TEST_SUITE_P(Queued, RwlockWakeChain,
                         ::testing::Values(queued_behind::hold, queued_behind::waiting_mark),
                         [](const ::testing::TestParamInfo<queued_behind>& info) {
                           return info.param == queued_behind::hold ? "BehindTheHold"
                                                                    : "BehindAWaitingMark";
                         });
