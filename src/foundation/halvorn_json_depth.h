#pragma once

#include <cstddef>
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

// Whether the first JSON value of `text` opens more than `max_depth` nested
// arrays and objects. Scans without building anything and stops at the
// first level too many; a syntax error ends the scan with false, leaving
// its report to the parser that builds the value. For readers that take the
// first value and ignore what follows it, which Json::parse refuses.
template <class Json>
bool json_nested_deeper_than(std::string_view text, int max_depth = json_depth_limit) {
  struct depth_scan : Json::json_sax_t {
    int max_depth = 0;
    int depth = 0;
    bool deeper = false;
    bool open() {
      deeper = ++depth > max_depth;
      return !deeper;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(typename Json::number_integer_t) override { return true; }
    bool number_unsigned(typename Json::number_unsigned_t) override { return true; }
    bool number_float(typename Json::number_float_t, const typename Json::string_t&) override { return true; }
    bool string(typename Json::string_t&) override { return true; }
    bool binary(typename Json::binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(typename Json::string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&,
                     const typename Json::exception&) override {
      return false;
    }
  } scan;
  scan.max_depth = max_depth;
  Json::sax_parse(text, &scan, Json::input_format_t::json, /*strict=*/false);
  return scan.deeper;
}

}  // namespace halvorn
