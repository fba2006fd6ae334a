#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "halvorn.h"

// The registered event managers, copy-on-write: a notification walks a
// snapshot, so registering (even from inside an event) never changes a list
// that is being walked and never waits for a notification to end.
class halvorn_event_list {
 public:
  using list = std::vector<hvn_event_manager*>;

  halvorn_event_list();

  // Appends without a duplicate test.
  void add(hvn_event_manager* manager);

  std::shared_ptr<const list> snapshot() const;

  // Calls event on every manager in registration order. An exception thrown
  // by one manager is logged and the others are still called.
  template <typename Event>
  void notify(const char* event_name, Event&& event) const {
    const std::shared_ptr<const list> walked = snapshot();
    for (hvn_event_manager* manager : *walked) {
      try {
        event(*manager);
      } catch (...) {
        report_failure(event_name, std::current_exception());
      }
    }
  }

 private:
  static void report_failure(const char* event_name, std::exception_ptr failure) noexcept;

  mutable std::mutex mutex;  // guards the pointer only, never held during an event
  std::shared_ptr<const list> managers;
};
