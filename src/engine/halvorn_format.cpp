/*
 * Formats in two passes. vsnprintf with a null buffer measures the message, then writes into a
 * buffer one larger. Each pass takes its own va_copy, since a va_list is consumed once.
 */
#include "engine/halvorn_format.h"

#include <cstdio>
#include <new>

bool halvorn_vformat(std::vector<char>& out, const char* format, va_list args) noexcept {
  out.clear();
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return false;
  try {
    out.resize(static_cast<size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  va_list write;
  va_copy(write, args);
  std::vsnprintf(out.data(), out.size(), format, write);
  va_end(write);
  return true;
}
