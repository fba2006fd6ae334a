#include "engine/support/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

void with_watchdog(std::chrono::seconds limit, const std::function<void()>& body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread watchdog([&finished, limit] {
    if (finished.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "deadlock: the test did not finish within %lld s\n",
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  // Also when body throws: the exception then reaches the test framework
  // instead of ending the program at a joinable watchdog.
  struct stop_watching {
    std::promise<void>& done;
    std::thread& watchdog;
    ~stop_watching() {
      done.set_value();
      watchdog.join();
    }
  } stop{done, watchdog};
  body();
}
