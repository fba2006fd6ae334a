#include "engine/halvorn_room_configuration.h"

#include <sstream>
#include <string>

#include "engine/halvorn_exception.h"
#include "foundation/halvorn_json_depth.h"

namespace halvorn {

nlohmann::json parse_room_configuration(std::string_view text) {
  // Copying, comparing and serialising a parsed value recurse once per
  // level, so a deep document would exhaust the stack long after parsing.
  if (json_nested_deeper_than<nlohmann::json>(text)) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                            "The Room Configuration file is nested deeper than %d levels",
                            json_depth_limit);
  }
  // The stream reader takes one value and leaves the rest unread.
  std::istringstream in{std::string(text)};
  nlohmann::json document;
  in >> document;
  return document;
}

room_layouts build_room_layouts(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("room_list")) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file is missing the 'room_list' property");
  }
  if (!document.contains("default")) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file is missing its 'default' property");
  }
  const nlohmann::json room_list = document.at("room_list");
  const std::string default_name = document.at("default").get<std::string>();

  room_layouts built;
  for (auto member = room_list.begin(); member != room_list.end(); ++member) {
    // key() throws for the elements of anything but an object.
    auto layout = std::make_unique<halvorn_room_layout>(member.key(), member.value());
    if (layout->name == default_name) built.default_layout = layout.get();
    built.layouts.push_back(std::move(layout));
  }
  // A default that names nothing would leave new rooms without a layout.
  if (built.default_layout == nullptr) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file's 'default' property names no room "
                            "layout of its 'room_list'");
  }
  return built;
}

}  // namespace halvorn
