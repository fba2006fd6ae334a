#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn {

// The built-in credential a configuration without its own keys gets. Hosts
// may rely on it, so it stays; using it is warned about at start.
inline constexpr std::string_view builtin_authentification_key = "Halvorn";

// Settings of the websocket server, as read from its configuration file.
struct websocket_configuration {
  uint16_t port = 9002;
  std::string cert_file_name;
  std::string dh_params_file_name;  // read and type-tested, not used
  std::string key_file_name;
  std::string passphrase;  // the private key's password
  std::string authentification_key;
  std::string authentification_value;
  // True when authentification_value is the built-in one.
  bool builtin_credential = false;
};

// Reads the configuration document. A root that is not an object gives
// every default. Throws the JSON library's exceptions on a syntax error,
// a document nested too deep, or a key of the wrong type; logs an INFO line
// for every missing port or credential key (never a credential value).
websocket_configuration parse_websocket_configuration(std::string_view text);

// Reads the file at path: a regular file of at most configuration_file_limit
// bytes. Anything else parses as empty text; a path that opens but is no
// such file is logged at WARNING first.
websocket_configuration read_websocket_configuration(const char* path);

}  // namespace halvorn
