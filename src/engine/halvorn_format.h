#pragma once

#include <cstdarg>
#include <vector>

// printf-style formatting into a buffer sized to the message (with its NUL).
// The caller owns va_start/va_end of args. Returns false, leaving out empty,
// when the format is unusable or the buffer cannot be allocated.
bool halvorn_vformat(std::vector<char>& out, const char* format, va_list args) noexcept;
