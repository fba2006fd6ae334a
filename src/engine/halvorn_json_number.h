#pragma once

#include <nlohmann/json_fwd.hpp>

// Reads a JSON value as a 32-bit integer: an integer keeps its low 32 bits,
// a fraction is truncated toward zero, true and false give 1 and 0. A number
// whose truncation does not fit an int throws std::out_of_range; any other
// type throws the JSON library's type error.
int halvorn_json_to_int(const nlohmann::json& value);
