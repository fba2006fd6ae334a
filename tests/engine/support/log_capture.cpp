/*
 * Routes the process-wide logger into this object for its lifetime: the constructor installs it as
 * handler, sets the level and enables logging, and the destructor reverses those steps. handle and
 * every reader take mutex_, and readers return copies, so lines can be read while logging goes on.
 */
#include "engine/support/log_capture.h"

log_capture::log_capture(hvn_log_level minimum) {
  hvn_logger* logger = hvn_logger::get_logger();
  logger->initialize(this);
  logger->set_log_level(minimum);
  logger->set_enabled(true);
}

log_capture::~log_capture() {
  hvn_logger* logger = hvn_logger::get_logger();
  // Logging is switched off before the handler is detached.
  logger->set_enabled(false);
  logger->set_log_level(HVN_LOG_WARNING);
  logger->initialize(nullptr);
}

void log_capture::handle(hvn_log_level level, const char* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({level, message});
}

std::vector<captured_line> log_capture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> log_capture::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_) out.push_back(l.message);
  return out;
}

std::vector<std::string> log_capture::messages(hvn_log_level level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.level == level) out.push_back(l.message);
  return out;
}

void log_capture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}
