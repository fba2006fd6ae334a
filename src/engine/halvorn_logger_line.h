#pragma once

#include <ctime>
#include <string>

#include "halvorn.h"

// The default sink's line for a message at a given time (whole seconds,
// formatted in local time), ending in a newline.
std::string halvorn_format_log_line(hvn_log_level level, const char* message, std::time_t when);
