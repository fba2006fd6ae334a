#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/halvorn_json_depth.h"

namespace {

using nlohmann::json;
using halvorn::json_depth_limit;
using halvorn::json_nested_deeper_than;
using halvorn::parse_json_with_depth_limit;

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// {"a":{"a":...{}...}} with `levels` objects.
std::string nested_objects(int levels) {
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  text += std::string(levels - 1, '}');
  return text;
}

// The text of the error a parse throws, or "" when it succeeds.
template <class Parse>
std::string parse_error_text(Parse parse) {
  try {
    parse();
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(JsonDepth, AcceptsUpToTheLimitAndRefusesOneLevelMore) {
  const struct {
    const char* what;
    std::string (*make)(int);
  } shapes[] = {{"arrays", nested_arrays}, {"objects", nested_objects}};
  for (const auto& shape : shapes) {
    for (int levels : {1, json_depth_limit - 1, json_depth_limit, json_depth_limit + 1}) {
      SCOPED_TRACE(std::string(shape.what) + " " + std::to_string(levels));
      const std::string text = shape.make(levels);
      const bool refused = levels > json_depth_limit;
      EXPECT_EQ(json_nested_deeper_than<json>(text), refused);
      if (!refused) {
        EXPECT_EQ(parse_json_with_depth_limit<json>(text), json::parse(text));
        continue;
      }
      try {
        (void)parse_json_with_depth_limit<json>(text);
        ADD_FAILURE() << "accepted";
      } catch (const json::parse_error& e) {
        EXPECT_EQ(e.id, 101);
        EXPECT_NE(std::string(e.what()).find("deeper than 64 levels"), std::string::npos)
            << e.what();
      }
    }
  }
}

// Depth counts enclosing containers, not how many there are side by side.
TEST(JsonDepth, WideDocumentsAreNotDeep) {
  std::string wide = "[";
  for (int i = 0; i < 10000; ++i) wide += nested_arrays(json_depth_limit - 1) + ",";
  wide += "{}]";
  EXPECT_FALSE(json_nested_deeper_than<json>(wide));
  EXPECT_EQ(parse_json_with_depth_limit<json>(wide).size(), 10001u);
}

// A hundred thousand levels are refused while parsing, before anything
// recursive touches them.
TEST(JsonDepth, VeryDeepDocumentIsRefusedWithoutRecursion) {
  const std::string deep = "{\"ignored\":" + nested_arrays(100000) + ",\"x\":1}";
  EXPECT_TRUE(json_nested_deeper_than<json>(deep));
  EXPECT_THROW((void)parse_json_with_depth_limit<json>(deep), json::parse_error);
  // Unclosed, as a truncated file would be.
  EXPECT_TRUE(json_nested_deeper_than<json>(std::string(100000, '[')));
}

// Malformed text is reported exactly as the library reports it; the scan
// leaves it to the parser.
TEST(JsonDepth, SyntaxErrorsAreReportedUnchanged) {
  const std::string bad[] = {"", "[1,", "{\"a\" 1}", "[1] [2]", "// c\n{}", "[\"\\u12\"]",
                             "[1e99999]", "tru", "[" + nested_arrays(10) + ",]"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    const std::string plain = parse_error_text([&] { const json value = json::parse(text); });
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(parse_error_text([&] { (void)parse_json_with_depth_limit<json>(text); }), plain);
    EXPECT_FALSE(json_nested_deeper_than<json>(text));
  }
  // The scan takes the first value only, so what follows it is no error.
  EXPECT_FALSE(json_nested_deeper_than<json>("[1] " + nested_arrays(100)));
  EXPECT_TRUE(json_nested_deeper_than<json>(nested_arrays(65) + " trailing"));
}
