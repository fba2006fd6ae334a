// The websocket configuration reader: defaults, conversions, refusals, and
// what it logs about the credential.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/support/log_capture.h"
#include "engine/support/non_files.h"
#include "server/halvorn_websocket_configuration.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// Expected, in this order, at info level whenever none of the three fields is given; a missing
// certificate or key file name logs nothing.
const char* kMissingPort =
    "Your websocket configuration file is missing a Port value, we will use the default of 9002";
const char* kMissingKey =
    "Your websocket configuration file is missing a authentification_key value, we will use the "
    "default of Halvorn";
const char* kMissingValue =
    "Your websocket configuration file is missing a authentification_value value, we will use "
    "the built-in default";

}  // namespace

// A root that is not an object is read like an empty one: the defaults, and the same three
// messages, with no error.
TEST(WebsocketConfiguration, DefaultsForAnEmptyObjectOrAnotherRoot) {
  for (const char* text : {"{}", "[]", "3", "\"x\"", "null", "true"}) {
    SCOPED_TRACE(text);
    log_capture sink(HVN_LOG_INFO);
    const auto c = halvorn::parse_websocket_configuration(text);
    EXPECT_EQ(c.port, 9002);
    EXPECT_EQ(c.cert_file_name, "");
    EXPECT_EQ(c.key_file_name, "");
    EXPECT_EQ(c.authentification_key, "Halvorn");
    EXPECT_EQ(c.authentification_value, "715096172");
    EXPECT_TRUE(c.builtin_credential);
    EXPECT_THAT(sink.messages(), ElementsAre(kMissingPort, kMissingKey, kMissingValue));
  }
}

// The expected values wrap a number into 0..65535 after dropping its fraction: 70000 − 65536 =
// 4464, −1 and −1.5 give 65535, 9002.7 gives 9002; true and false count as 1 and 0.
TEST(WebsocketConfiguration, PortConversions) {
  const struct {
    const char* port;
    int expected;
  } cases[] = {{"70000", 4464}, {"-1", 65535},   {"true", 1},          {"false", 0},
               {"9002.7", 9002}, {"-1.5", 65535}, {"1e300", 0},         {"18446744073709551615", 65535},
               {"443", 443},     {"65536.9", 0},  {"-65537.2", 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const auto config =
        halvorn::parse_websocket_configuration(std::string("{\"port\":") + c.port + "}");
    EXPECT_EQ(config.port, c.expected);
  }
}

// A field present with the wrong JSON type throws instead of falling back to its default; an empty
// text, trailing text or a comment also throws.
TEST(WebsocketConfiguration, WrongTypesAndBadDocumentsThrow) {
  for (const char* text :
       {R"({"port":"9002"})", R"({"port":null})", R"({"port":[1]})", R"({"cert_file_name":1})",
        R"({"passphrase":true})", R"({"authentification_key":null})",
        R"({"authentification_value":5})", R"({"dh_params_file_name":{}})", "", "{} x", "{/**/}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(halvorn::parse_websocket_configuration(text), nlohmann::json::exception);
  }
  // Seventy nested arrays under one key must fail as a parse_error, so deep nesting is refused
  // while parsing.
  const std::string deep = R"({"x":)" + std::string(70, '[') + std::string(70, ']') + "}";
  EXPECT_THROW(halvorn::parse_websocket_configuration(deep), nlohmann::json::parse_error);
}

TEST(WebsocketConfiguration, OwnCredentialIsNotTheBuiltInOne) {
  // Verbose level, so the empty log below shows that nothing at all is logged once every field is
  // given.
  log_capture sink(HVN_LOG_VERBOSE);
  const auto c = halvorn::parse_websocket_configuration(
      R"({"port":1,"cert_file_name":"c","key_file_name":"k","passphrase":"pw",)"
      R"("dh_params_file_name":"d","authentification_key":"X-Token","authentification_value":"s3cr3t"})");
  EXPECT_FALSE(c.builtin_credential);
  EXPECT_EQ(c.authentification_key, "X-Token");
  EXPECT_EQ(c.passphrase, "pw");
  EXPECT_EQ(c.dh_params_file_name, "d");
  EXPECT_TRUE(sink.messages().empty());
  // A value of its own that equals the built-in one is still the built-in one.
  EXPECT_TRUE(halvorn::parse_websocket_configuration(R"({"authentification_value":"715096172"})")
                  .builtin_credential);
}

// A path that cannot be opened surfaces as the same parse_error as a bad document.
TEST(WebsocketConfiguration, UnreadableFileFailsToParse) {
  EXPECT_THROW(halvorn::read_websocket_configuration("no/such/file.json"),
               nlohmann::json::parse_error);
}

// Paths that open but are no configuration file are refused before anything
// is read and logged with why; the library then starts without a server, as
// for a missing file, and neither hangs nor fills memory.
TEST(WebsocketConfiguration, NonFilesAndHugeFilesAreRefusedAtOnce) {
  const non_files paths;
  // made is false when the FIFO could not be created, so the cases cannot be trusted to cover it.
  ASSERT_TRUE(paths.made) << "could not make a FIFO in " << paths.dir;
  for (const auto& c : paths.cases) {
    SCOPED_TRACE(c.path);
    const std::string refusal =
        c.path + " cannot be read as a websocket configuration file: " + c.problem;
    {
      log_capture sink(HVN_LOG_WARNING);
      EXPECT_THROW(halvorn::read_websocket_configuration(c.path.c_str()),
                   nlohmann::json::parse_error);
      EXPECT_THAT(sink.messages(), ElementsAre(refusal));
    }
    log_capture sink(HVN_LOG_WARNING);
    // Preset to an error so that the check below proves initialization wrote HVN_ERROR_NONE.
    hvn_error_code result = HVN_ERROR_HANDLE_NULL;
    const hvn_handle handle = hvn_initialize_library(nullptr, c.path.c_str(), &result,
                                                     {48000, 480, 2, false, 1});
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(result, HVN_ERROR_NONE);
    // With the configuration refused, the library has no server to enable, and the call reports
    // HVN_ERROR_INVALID_CONTROL.
    EXPECT_EQ(hvn_enable_websockets(handle, true), HVN_ERROR_INVALID_CONTROL);
    hvn_destroy_library(handle);
    // Contains rather than ElementsAre: initialization and teardown may log other warnings around
    // the refusal.
    EXPECT_THAT(sink.messages(), Contains(refusal));
    EXPECT_THAT(sink.messages(),
                Contains("The library will work properly except hvn_enable_websockets and "
                         "hvn_send_custom_websocket_event"));
  }
}
