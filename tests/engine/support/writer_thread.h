#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/halvorn_rwlock.h"
#include "engine/support/order_journal.h"
#include "engine/support/thread_state.h"

// A thread that takes lock exclusively once and notes 'W' in j while it
// holds it. Join `thread` before the lock and journal go.
struct writer_thread {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> got_in{false};
  std::thread thread;
  writer_thread(halvorn_rwlock& lock, order_journal& j)
      : thread([this, &lock, &j] {
          tid = ::gettid();
          std::unique_lock<halvorn_rwlock> w(lock);
          j.note('W');
          got_in = true;
        }) {}
  // Waiting for the lock (or gone through), not just woken.
  bool waits_or_went() const { return got_in.load() || is_asleep(tid.load()); }
  // Returns once the writer waits for the lock.
  void wait_until_queued() { wait_until_asleep(tid); }
};
