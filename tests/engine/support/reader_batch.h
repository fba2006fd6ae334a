#pragma once

#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/support/order_journal.h"

// Runs count threads that each take lock shared once and note who in j;
// returns when all of them are done.
template <class Lock>
void run_reader_batch(Lock& lock, order_journal& j, int count, char who = 'R') {
  std::vector<std::thread> readers;
  for (int r = 0; r < count; ++r)
    readers.emplace_back([&] {
      std::shared_lock<Lock> hold(lock);
      j.note(who);
    });
  for (auto& t : readers) t.join();
}
