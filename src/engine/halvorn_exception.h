#pragma once

#include <exception>
#include <vector>

#include "halvorn.h"

// The one exception of the engine: a refusal with its error code and
// formatted message. It logs the message once, at the level given, when it
// is constructed, so whoever catches it only turns it into the code.
class halvorn_exception : public std::exception {
 public:
  halvorn_exception(hvn_log_level level, hvn_error_code code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  ~halvorn_exception() override;

  const char* what() const noexcept override;

  hvn_error_code error_code;
  std::vector<char> error_message;
};
