/*
 * Keeps the registered event managers as an immutable vector behind a shared pointer. add builds a
 * new vector and swaps the pointer under the mutex, snapshot hands out the current pointer, and
 * report_failure logs what a failing manager threw.
 */
#include "engine/halvorn_event_list.h"

#include <exception>

halvorn_event_list::halvorn_event_list() : managers(std::make_shared<const list>()) {}

void halvorn_event_list::add(hvn_event_manager* manager) {
  std::lock_guard<std::mutex> lock(mutex);
  // Holders of an earlier snapshot keep the old vector unchanged.
  auto next = std::make_shared<list>(*managers);
  next->push_back(manager);
  managers = std::move(next);
}

std::shared_ptr<const halvorn_event_list::list> halvorn_event_list::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  return managers;
}

void halvorn_event_list::report_failure(const char* event_name,
                                        std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    hvn_logger::get_logger()->log(HVN_LOG_ERROR, "An event manager failed in %s: %s", event_name,
                                  e.what());
  } catch (...) {
    hvn_logger::get_logger()->log(HVN_LOG_ERROR, "An event manager failed in %s", event_name);
  }
}
