#pragma once

#include <string>
#include <string_view>

namespace halvorn {

// Deepest nesting of arrays and objects accepted in any JSON text read from
// outside (configuration files, remote commands). Far beyond any real layout
// or command, and shallow enough that copying or serialising the parsed
// value, both recursive, cannot exhaust a thread's stack.
inline constexpr int json_depth_limit = 64;

// Parses `text` strictly, like Json::parse, but refuses a document nested
// deeper than `max_depth` while parsing, before any value is built from it:
// the refusal is a Json::parse_error (id 101) whose text names the limit.
// Syntax errors are reported exactly as Json::parse reports them.
// A template over the JSON type so that this header pulls in no JSON library.
template <class Json>
Json parse_json_with_depth_limit(std::string_view text, int max_depth = json_depth_limit) {
  using event = typename Json::parse_event_t;
  auto callback = [max_depth](int depth, event kind, Json&) {
    // `depth` counts the containers that enclose the one being opened.
    if ((kind == event::object_start || kind == event::array_start) && depth >= max_depth) {
      throw Json::parse_error::create(
          101, 0, "document nested deeper than " + std::to_string(max_depth) + " levels", nullptr);
    }
    return true;
  };
  return Json::parse(text, callback);
}

}  // namespace halvorn
