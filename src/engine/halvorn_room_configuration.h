#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/halvorn_room_layout.h"

namespace halvorn {

// The layouts built from one room configuration document, in name order,
// and the one its "default" names.
struct room_layouts {
  std::vector<std::unique_ptr<halvorn_room_layout>> layouts;
  halvorn_room_layout* default_layout = nullptr;
};

// The first JSON value of a room configuration file's text: a leading UTF-8
// byte-order mark is skipped and anything after the value is ignored.
// Throws halvorn_exception (logged at WARNING) for a document nested deeper
// than json_depth_limit, before any value is built, and the JSON library's
// parse error for a syntax error (an empty text included).
nlohmann::json parse_room_configuration(std::string_view text);

// Builds the layouts of a parsed document. Throws halvorn_exception (logged
// at WARNING) when the document lacks "room_list" or "default" or its
// "default" names no layout, and the JSON library's errors for a "default"
// that is no string or a "room_list" that is no object; every throw comes
// before the first layout is built. A faulty entry is logged and kept.
room_layouts build_room_layouts(const nlohmann::json& document);

}  // namespace halvorn
