// The tests' own look at another thread's state: a thread that ends while
// it is being looked at is an answer (not asleep), never an exception,
// which would unwind past the joinable threads of the test that asked and
// end the whole program.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/support/thread_state.h"
#include "engine/support/watchdog.h"

using namespace std::chrono_literals;

// Threads that end while the test looks at them over and over: each look
// may find the thread alive when it opens its state and gone when it reads
// it. An earlier version threw there in about one round of five.
TEST(ThreadState, AThreadThatEndsWhileLookedAtReadsAsNotAsleep) {
  constexpr int kRounds = 200;
  int asleep_after_end = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> end{false};
    std::thread t([&] {
      tid = ::gettid();
      while (!end.load()) {
      }
    });
    while (tid.load() == 0) std::this_thread::yield();
    end = true;
    EXPECT_NO_THROW(for (int k = 0; k < 200; ++k) is_asleep(tid.load()));
    t.join();
    if (is_asleep(tid.load())) ++asleep_after_end;
  }
  EXPECT_EQ(asleep_after_end, 0);
}

// A thread that has gone through instead of queuing does not hold the
// test in the wait for it to sleep; a sleeping one is seen as asleep.
TEST(ThreadState, WaitingForAThreadToSleepEndsWhenItSleepsOrHasEnded) {
  with_watchdog(30s, [] {
    std::atomic<pid_t> gone{0};
    std::thread quick([&] { gone = ::gettid(); });
    quick.join();
    wait_until_asleep(gone);
    EXPECT_FALSE(is_alive(gone.load()));

    std::atomic<pid_t> sleeper{0};
    std::atomic<bool> wake{false};
    std::thread slow([&] {
      sleeper = ::gettid();
      wake.wait(false);
    });
    wait_until_asleep(sleeper);
    EXPECT_TRUE(is_asleep(sleeper.load()));
    EXPECT_TRUE(is_alive(sleeper.load()));
    wake = true;
    wake.notify_all();
    slow.join();
  });
}
