/*
 * Implements the process-wide logger and its default console sink. get_logger creates one instance
 * lazily. initialize, set_enabled and set_log_level change its sink and filter under m_mutex. log
 * formats a printf-style message and passes it to the sink while holding that same mutex, so no
 * two lines reach a sink at once and a sink being replaced is never mid-call. The default sink
 * prefixes each line with the library tag, a local timestamp and the level name.
 */
#include <cstdarg>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "engine/halvorn_format.h"
#include "engine/halvorn_logger_line.h"
#include "halvorn.h"

// Assigned only inside get_logger's one-time initialiser.
hvn_logger* hvn_logger::m_pThis = nullptr;

namespace {

// The sink in use when no host sink is installed. Never destroyed, so that
// logging during static destruction still finds it.
hvn_logger_handler& default_handler() {
  static hvn_logger_handler* const handler = new hvn_logger_handler();
  return *handler;
}

}  // namespace

std::string halvorn_format_log_line(hvn_log_level level, const char* message, std::time_t when) {
  std::tm local{};
  // localtime_r writes into local instead of shared static storage, so concurrent sinks do not
  // overwrite each other's time.
  localtime_r(&when, &local);
  char time_text[32];
  const size_t n = std::strftime(time_text, sizeof time_text, "%a, %d.%m.%Y %H:%M:%S", &local);
  // strftime returns 0 and leaves the array unspecified when the text does not fit; writing the
  // terminator at n then yields an empty time instead of garbage.
  time_text[n] = '\0';
  std::string line;
  // The 48 is only a capacity hint; += grows the string if the prefix is longer.
  line.reserve(48 + std::char_traits<char>::length(message));
  line += "[Halvorn] [";
  line += time_text;
  line += "] [";
  line += hvn_logger::to_string(level);
  line += "]: ";
  line += message;
  line += '\n';
  return line;
}

hvn_logger_handler::hvn_logger_handler() = default;
hvn_logger_handler::~hvn_logger_handler() = default;

void hvn_logger_handler::handle(hvn_log_level level, const char* message) {
  const std::string line = halvorn_format_log_line(level, message, std::time(nullptr));
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// A new logger is silent until set_enabled(true), and then passes WARNING and above.
hvn_logger::hvn_logger()
    : m_pHandler(&default_handler()), m_enabled(false), m_logLevel(HVN_LOG_WARNING) {}

hvn_logger::~hvn_logger() = default;

hvn_logger* hvn_logger::get_logger() {
  // One instance per process, created once even when the first callers race.
  static hvn_logger* const instance = [] {
    m_pThis = new hvn_logger();
    return m_pThis;
  }();
  return instance;
}

void hvn_logger::initialize(hvn_logger_handler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Passing null restores the console sink instead of leaving a dangling or null handler.
  m_pHandler = handler != nullptr ? handler : &default_handler();
}

void hvn_logger::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enabled = enabled;
}

void hvn_logger::set_log_level(hvn_log_level level) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_logLevel = level;
}

void hvn_logger::log(hvn_log_level level, const char* format, ...) {
  // Logging never fails its caller: a sink that throws, or a message that
  // cannot be allocated, only loses that line.
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Filtering happens before formatting, so a disabled or too-verbose call costs only the lock
    // and this test.
    if (!m_enabled || static_cast<int>(level) < m_logLevel) return;
    std::vector<char> message;
    va_list args;
    va_start(args, format);
    // A false result drops the line without calling the sink.
    const bool formatted = halvorn_vformat(message, format, args);
    va_end(args);
    if (formatted) m_pHandler->handle(level, message.data());
  } catch (...) {
  }
}

const char* hvn_logger::to_string(hvn_log_level level) {
  switch (static_cast<int>(level)) {
    case HVN_LOG_VERBOSE: return "VERBOSE";
    case HVN_LOG_DEBUG: return "DEBUG";
    case HVN_LOG_INFO: return "INFO";
    case HVN_LOG_WARNING: return "WARNING";
    // Every value other than the four named levels, HVN_LOG_ERROR included, is printed as ERROR.
    default: return "ERROR";
  }
}
