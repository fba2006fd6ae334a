// The handle-free part of the C interface: version and logging switches.
#include "halvorn.h"

extern "C" {

HVN_EXPORT const char* hvn_get_version(void) { return "v1.0.10"; }

HVN_EXPORT hvn_error_code hvn_enable_logging(bool enable) {
  try {
    hvn_logger::get_logger()->set_enabled(enable);
  } catch (...) {  // only a broken mutex throws; the setting is then unchanged
  }
  return HVN_ERROR_NONE;
}

HVN_EXPORT hvn_error_code hvn_set_log_level(hvn_log_level level) {
  const int value = static_cast<int>(level);
  if (value < HVN_LOG_VERBOSE || value > HVN_LOG_ERROR) {
    hvn_logger::get_logger()->log(HVN_LOG_WARNING, "Valid log levels are between %i and %i",
                                  HVN_LOG_VERBOSE, HVN_LOG_ERROR);
    return HVN_ERROR_INVALID_VALUE;
  }
  try {
    hvn_logger::get_logger()->set_log_level(level);
  } catch (...) {
    return HVN_ERROR_INVALID_VALUE;
  }
  return HVN_ERROR_NONE;
}

}  // extern "C"
