/*
 * Turns a websocket configuration document into a websocket_configuration, logging at INFO each
 * missing port or credential key and falling back to the struct's defaults or the built-in
 * credential. read_websocket_configuration loads the file and hands its text to
 * parse_websocket_configuration, which looks up each key through a lambda that answers null for a
 * missing key or a non-object root.
 */
#include "server/halvorn_websocket_configuration.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/halvorn_file_text.h"
#include "foundation/halvorn_json_depth.h"
#include "halvorn.h"

namespace halvorn {
namespace {

using json = nlohmann::json;

// Compared with the final value to set builtin_credential, so it must match what is assigned on
// the fallback path.
constexpr const char* builtin_authentification_value = "715096172";

void log_info(const char* text) { hvn_logger::get_logger()->log(HVN_LOG_INFO, "%s", text); }

// An integer keeps its low 16 bits; a fraction is truncated toward zero
// first; booleans give 1 and 0; anything else is a type error.
uint16_t port_of(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      // Negative integers wrap through the unsigned cast: -1 gives 65535, and 70000 gives 4464.
      return static_cast<uint16_t>(static_cast<uint64_t>(value.get<int64_t>()));
    case json::value_t::number_unsigned:
      return static_cast<uint16_t>(value.get<uint64_t>());
    case json::value_t::number_float: {
      // Reduced modulo 2^16 without a cast of an out-of-range double.
      const double wrapped = std::fmod(std::trunc(value.get<double>()), 65536.0);
      // fmod keeps the sign of its argument, so -1.5 truncates to -1 and becomes 65535, the same
      // as the integer case.
      const double positive = wrapped < 0 ? wrapped + 65536.0 : wrapped;
      return static_cast<uint16_t>(static_cast<uint32_t>(positive) & 0xffffu);
    }
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      return value.get<uint16_t>();  // throws the library's type error
  }
}

}  // namespace

websocket_configuration parse_websocket_configuration(std::string_view text) {
  const json document = parse_json_with_depth_limit<json>(text);
  const bool is_object = document.is_object();
  // Answers null when the root is not an object, so an array or scalar document takes every
  // default path.
  auto member = [&](const char* key) -> const json* {
    if (!is_object) return nullptr;
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
  };
  // A missing key gives an empty string; a present key that is not a string throws from get.
  auto string_of = [&](const char* key) {
    const json* value = member(key);
    return value == nullptr ? std::string() : value->get<std::string>();
  };

  websocket_configuration out;
  if (const json* port = member("port")) {
    out.port = port_of(*port);
  } else {
    log_info(
        "Your websocket configuration file is missing a Port value, we will use the default of "
        "9002");
  }
  out.cert_file_name = string_of("cert_file_name");
  out.dh_params_file_name = string_of("dh_params_file_name");
  out.key_file_name = string_of("key_file_name");
  out.passphrase = string_of("passphrase");
  if (const json* key = member("authentification_key")) {
    out.authentification_key = key->get<std::string>();
  } else {
    out.authentification_key = std::string(builtin_authentification_key);
    log_info(
        "Your websocket configuration file is missing a authentification_key value, we will use "
        "the default of Halvorn");
  }
  if (const json* value = member("authentification_value")) {
    out.authentification_value = value->get<std::string>();
  } else {
    out.authentification_value = builtin_authentification_value;
    log_info(
        "Your websocket configuration file is missing a authentification_value value, we will "
        "use the built-in default");
  }
  // Also true when the file sets the built-in value explicitly, since only the resulting text is
  // compared.
  out.builtin_credential = out.authentification_value == builtin_authentification_value;
  return out;
}

websocket_configuration read_websocket_configuration(const char* path) {
  const file_text file = read_file_text(path);
  // Only cannot_open goes unlogged; every outcome still parses whatever text was read.
  if (file.result != file_text::outcome::read && file.result != file_text::outcome::cannot_open) {
    hvn_logger::get_logger()->log(HVN_LOG_WARNING,
                                  "%s cannot be read as a websocket configuration file: %s", path,
                                  file.problem.c_str());
  }
  return parse_websocket_configuration(file.text);
}

}  // namespace halvorn
