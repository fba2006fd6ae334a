#include "engine/halvorn_exception.h"

#include <cstdarg>

#include "engine/halvorn_format.h"

halvorn_exception::halvorn_exception(hvn_log_level level, hvn_error_code code,
                                     const char* format, ...)
    : error_code(code) {
  va_list args;
  va_start(args, format);
  const bool formatted = halvorn_vformat(error_message, format, args);
  va_end(args);
  if (!formatted) error_message.assign(1, '\0');
  // Passed as an argument, so a percent sign in the message is printed as is.
  hvn_logger::get_logger()->log(level, "%s", error_message.data());
}

halvorn_exception::~halvorn_exception() = default;

const char* halvorn_exception::what() const noexcept { return error_message.data(); }
