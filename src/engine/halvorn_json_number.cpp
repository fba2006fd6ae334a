/*
 * Converts a JSON value to int by switching on the type it actually holds. Integers wrap to their
 * low 32 bits instead of failing a range check. Fractions truncate toward zero and pass a range
 * test. Every other type goes to the library's own conversion.
 */
#include "engine/halvorn_json_number.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

int halvorn_json_to_int(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      // For example, 4294967297 keeps only its low word and gives 1, while -1 passes through as
      // -1.
      return static_cast<int>(static_cast<uint32_t>(value.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<int>(static_cast<uint32_t>(value.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      // The negated test also rejects NaN, which fails both comparisons.
      if (!(d >= -2147483648.0 && d <= 2147483647.0))
        throw std::out_of_range("the number " + value.dump() + " does not fit a 32-bit integer");
      return static_cast<int>(d);
    }
    default:
      return value.get<int>();  // booleans convert; other types throw the library's error
  }
}
