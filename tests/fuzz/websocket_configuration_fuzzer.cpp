// The websocket configuration reader on arbitrary documents: it either
// gives a configuration or throws the JSON library's exception, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/halvorn_websocket_configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const halvorn::websocket_configuration c = halvorn::parse_websocket_configuration(text);
    // A default credential is flagged as such.
    if (c.authentification_value == "715096172" && !c.builtin_credential) std::abort();
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
