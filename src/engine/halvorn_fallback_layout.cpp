/*
 * Builds that document with nlohmann::json. "room_list" maps the key "fallback_layout" to the
 * single layout, and "default" names the same key, so the two must change together.
 */
#include "engine/halvorn_fallback_layout.h"

#include <nlohmann/json.hpp>

nlohmann::json halvorn_fallback_room_configuration() {
  using nlohmann::json;
  const json origin = {{"x", 0}, {"y", 0}, {"z", 0}};
  json layout = {
      {"id", 1},
      {"desc",
       "This is the fallback room layout when your custom room layout file is missing or "
       "corrupted"},
      {"allowParticipantStacking", true},
      {"openRoom", true},
      {"centerPoint", origin},
      {"seats", json::array({origin})},
  };
  return json{{"default", "fallback_layout"}, {"room_list", {{"fallback_layout", layout}}}};
}
