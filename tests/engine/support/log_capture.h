#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "halvorn.h"

struct captured_line {
  hvn_log_level level;
  std::string message;
};

// Installs a recording sink on the process-wide logger, enabled at the given
// minimum level, for the life of the object; restores the default sink,
// logging off and level WARNING afterwards.
class log_capture : public hvn_logger_handler {
 public:
  explicit log_capture(hvn_log_level minimum = HVN_LOG_VERBOSE);
  ~log_capture() override;
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  void handle(hvn_log_level level, const char* message) override;

  std::vector<captured_line> lines() const;
  std::vector<std::string> messages() const;
  // Messages at exactly this level.
  std::vector<std::string> messages(hvn_log_level level) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<captured_line> lines_;
};
