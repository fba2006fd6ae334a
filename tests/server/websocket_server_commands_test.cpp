// The command protocol on a live handle, reply by reply, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "halvorn.h"
#include "server/halvorn_websocket_server.h"
#include "server/support/server_host.h"

namespace {

// A handle with room 1 (participants 1 and 2) and a server that is built
// but not running, so that replies come back here and nothing is sent.
class WebsocketServerCommands : public ::testing::Test {
 protected:
  // The empty-object configuration is written before anything reads it: the server built at the
  // end of SetUp is constructed from this file, so it must exist first.
  void SetUp() override {
    write_file(dir.file("ws.json"), "{}");
    hvn_error_code result = HVN_ERROR_NONE;
    // A failed initialisation is seen as a null handle, and the assert ends SetUp there. Every
    // later step needs a live handle.
    handle = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(hvn_create_room(handle, 1), HVN_ERROR_NONE);
    // Two participants in room 1, which is why every successful get_participant_count reply below
    // expects 2.
    for (int id : {1, 2})
      ASSERT_EQ(hvn_add_participant(handle, 1, id, "p", {48000, 1, HVN_PARTICIPANT_REGULAR}),
                HVN_ERROR_NONE);
    // Only the handle is assigned; hvn_enable_websockets is never called, so the server never
    // listens and each reply comes back through parse_incoming_message in serve.
    server = std::make_unique<hvn_websocket_server>(dir.file("ws.json").c_str());
    server->handle = handle;
  }
  // The server is reset before the library is destroyed because it holds the raw handle, so it is
  // gone before that handle is.
  void TearDown() override {
    server.reset();
    hvn_destroy_library(handle);
  }
  // Returns the reply text exactly as the server builds it. all starts false, so if
  // parse_incoming_message leaves it untouched the reply counts as for the requester alone. It is
  // copied out only when the caller passes a pointer.
  std::string serve(const std::string& text, bool* to_all = nullptr) {
    bool all = false;
    std::string reply = server->parse_incoming_message(text, &all);
    if (to_all != nullptr) *to_all = all;
    return reply;
  }

  // Declared before server, so it is destroyed after it and ws.json outlives the server that read
  // it.
  scratch_dir dir;
  hvn_handle handle = nullptr;
  std::unique_ptr<hvn_websocket_server> server;
};

// The shared prefix of nlohmann::json type_error.302 messages; each case appends the wanted type
// and the type it found, for example "string, but is null" when Command is missing.
const std::string type302 = "[json.exception.type_error.302] type must be ";

}  // namespace

// Each request is matched to the whole reply string, so key order, number formatting and the
// echoed Request are all pinned. Input that fails to parse echoes "Request":null, while parsed
// input is echoed re-serialised: keys sorted, 1e300 as 1e+300, and the duplicate room_id collapsed
// to its last value 1. Both 1.9 and true reach room 1, as the participant count of 2 shows.
TEST_F(WebsocketServerCommands, RepliesAreByteExact) {
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {R"({"Command":"get_room_count"})",
       R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":1})"},
      {R"({})", R"({"Error Code":-9990,"Error Description":")" + type302 +
                    R"(string, but is null","Request":{"Command":null},"Status":"ERROR"})"},
      {"null", R"({"Error Code":-9990,"Error Description":")" + type302 +
                   R"(string, but is null","Request":{"Command":null},"Status":"ERROR"})"},
      {"[1]",
       R"({"Error Code":-9990,"Error Description":"[json.exception.type_error.305] cannot use )"
       R"(operator[] with a string argument with array","Request":[1],"Status":"ERROR"})"},
      {"",
       R"({"Error Code":-9990,"Error Description":"[json.exception.parse_error.101] parse error )"
       R"(at line 1, column 1: syntax error while parsing value - unexpected end of input; )"
       R"(expected '[', '{', or a literal","Request":null,"Status":"ERROR"})"},
      {R"({"Command":"get_room_count"} x)",
       R"({"Error Code":-9990,"Error Description":"[json.exception.parse_error.101] parse error )"
       R"(at line 1, column 30: syntax error while parsing value - invalid literal; last read: )"
       R"('\"get_room_count\"} x'; expected end of input","Request":null,"Status":"ERROR"})"},
      {R"({"Command":"get_participant_count"})",
       R"({"Error Code":-9990,"Error Description":")" + type302 +
           R"(number, but is null","Request":{"Command":"get_participant_count","room_id":null},)"
           R"("Status":"ERROR"})"},
      {R"({"Command":"get_participant_count","room_id":"3"})",
       R"({"Error Code":-9990,"Error Description":")" + type302 +
           R"(number, but is string","Request":{"Command":"get_participant_count","room_id":"3"},)"
           R"("Status":"ERROR"})"},
      {R"({"room_id":5,"Command":"get_participant_count","room_id":1})",
       R"({"Request":{"Command":"get_participant_count","room_id":1},"Status":"OK",)"
       R"("participant_count":2})"},
      {R"({"Command":"get_participant_count","room_id":1.9})",
       R"({"Request":{"Command":"get_participant_count","room_id":1.9},"Status":"OK",)"
       R"("participant_count":2})"},
      // An id beyond an int names no room; it is never cut to 32 bits.
      {R"({"Command":"get_participant_count","room_id":4294967297})",
       R"({"Error Code":-9993,"Error Description":"HVN_ERROR_INVALID_ROOM_ID","Request":)"
       R"({"Command":"get_participant_count","room_id":4294967297},"Status":"ERROR"})"},
      {R"({"Command":"get_participant_count","room_id":true})",
       R"({"Request":{"Command":"get_participant_count","room_id":true},"Status":"OK",)"
       R"("participant_count":2})"},
      // A fraction beyond an int is refused, never cast.
      {R"({"Command":"get_participant_count","room_id":1e300})",
       R"({"Error Code":-9993,"Error Description":"HVN_ERROR_INVALID_ROOM_ID","Request":)"
       R"({"Command":"get_participant_count","room_id":1e+300},"Status":"ERROR"})"},
      // Other numbers keep the low-32-bit conversion; only ids are range-checked.
      {R"({"Command":"set_participant_position","azimuth_heading":4294967296,)"
       R"("elevation_heading":0,"x":1e300,"y":0,"z":0,"participant_id":1,"room_id":1})",
       R"({"Error Code":-9990,"Error Description":"[json.exception.out_of_range.406] number )"
       R"(1e+300 does not fit a 32-bit integer","Request":{"Command":"set_participant_position",)"
       R"("azimuth_heading":4294967296,"elevation_heading":0,"participant_id":1,"room_id":1,)"
       R"("x":1e+300,"y":0,"z":0},"Status":"ERROR"})"},
      {R"({"Command":"get_version","control_to_edit":2.0})",
       R"({"Error Code":-9990,"Error Description":")" + type302 +
           R"(string, but is number","Request":{"Command":"get_version","control_to_edit":2.0},)"
           R"("Status":"ERROR"})"},
      {R"({"Command":"get_version","value":[1]})",
       R"({"Error Code":-9990,"Error Description":")" + type302 +
           R"(string, but is array","Request":{"Command":"get_version","value":[1]},)"
           R"("Status":"ERROR"})"},
      {R"({"Command":"get_rooom_count"})",
       R"({"Error Code":-9990,"Error Description":"HVN_ERROR_INVALID_VALUE","Request":)"
       R"({"Command":"get_rooom_count"},"Status":"ERROR"})"},
      {R"({"Command":"get_participant_position","participant_id":1,"room_id":9})",
       R"({"Error Code":-9993,"Error Description":"HVN_ERROR_INVALID_ROOM_ID","Request":)"
       R"({"Command":"get_participant_position","participant_id":1,"room_id":9},)"
       R"("Status":"ERROR"})"},
      {R"({"Command":"get_participant_state","participant_id":1,"room_id":1,)"
       R"("control_to_edit":"hvn_control_mute_enable"})",
       R"({"Request":{"Command":"get_participant_state","control_to_edit":)"
       R"("hvn_control_mute_enable","participant_id":1,"room_id":1},"Status":"OK","value":0})"},
  };
  // SCOPED_TRACE prints the failing request, since the table has no names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // to_all starts true so that the EXPECT_FALSE proves the server cleared it: no case here is a
    // successful change, so each reply is for the requester alone.
    bool to_all = true;
    EXPECT_EQ(serve(c.request, &to_all), c.reply);
    EXPECT_FALSE(to_all);
  }
}

// Four refused ids: positive, zero, a negative written as a fraction, and a negative given as a
// string. All get -9992, and the missing id on remove is refused the same way.
TEST_F(WebsocketServerCommands, DemoCheckRefusesAllButNegativeIntegers) {
  const std::string refusal =
      R"("Error Code":-9992,"Error Description":"You must use a negative integer as your demo )"
      R"(participant ID")";
  for (const char* id : {"5", "0", "-5.0", "\"-5\""}) {
    SCOPED_TRACE(id);
    // The keys are already in sorted order, so the re-serialised Request in the refusal equals
    // this text and can be compared by plain concatenation.
    const std::string request =
        std::string(R"({"Command":"add_demo_participant","demo_name":"d","number_channels":1,)") +
        R"("participant_id":)" + id + R"(,"room_id":1,"sampling_rate":48000})";
    EXPECT_EQ(serve(request), "{" + refusal + R"(,"Request":)" + request + R"(,"Status":"ERROR"})");
  }
  EXPECT_EQ(serve(R"({"Command":"remove_demo_participant"})"),
            "{" + refusal +
                R"(,"Request":{"Command":"remove_demo_participant","participant_id":null},)"
                R"("Status":"ERROR"})");
  // The count is still 2, which shows none of the refused requests added a participant.
  int count = 0;
  ASSERT_EQ(hvn_get_participant_count(handle, 1, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(serve(R"({"Command":"add_demo_participant","demo_name":"d","number_channels":1,)"
                  R"("participant_id":-5,"room_id":1,"sampling_rate":48000})"),
            R"({"Request":{"Command":"add_demo_participant","demo_name":"d","number_channels":1,)"
            R"("participant_id":-5,"room_id":1,"sampling_rate":48000},"Status":"OK"})");
  // The accepted demo participant is registered with the source-only type.
  hvn_participant_configuration config{};
  ASSERT_EQ(hvn_get_participant_configuration(handle, 1, -5, &config), HVN_ERROR_NONE);
  EXPECT_EQ(config.type, HVN_PARTICIPANT_SOURCE_ONLY);
}

// Status and the broadcast flag must agree in every case: OK goes to all and ERROR to the
// requester alone. The string "TRUE" is accepted as a switch value, a missing value is not, and a
// custom_event with any payload succeeds.
TEST_F(WebsocketServerCommands, SetCommandsGoToAllOnlyOnSuccess) {
  const struct {
    const char* request;
    bool ok;
  } cases[] = {
      {R"({"Command":"set_participant_state","participant_id":1,"room_id":1,)"
       R"("control_to_edit":"HVN_CONTROL_MUTE_ENABLE","value":"TRUE"})",
       true},
      {R"({"Command":"set_participant_state","participant_id":1,"room_id":1,)"
       R"("control_to_edit":"HVN_CONTROL_MUTE_ENABLE"})",
       false},  // -10000 is no value for a switch
      {R"({"Command":"set_room_layout","room_id":1,"layout_id":424242})", false},
      {R"({"Command":"set_participant_name","participant_id":2,"room_id":1,)"
       R"("participant_name":"Zo\u00eb"})",
       true},
      {R"({"Command":"set_all_participants_state","room_id":7})", false},
      {R"({"Command":"custom_event","anything":[1,2]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    bool to_all = false;
    const auto reply = nlohmann::json::parse(serve(c.request, &to_all));
    EXPECT_EQ(reply["Status"], c.ok ? "OK" : "ERROR");
    EXPECT_EQ(to_all, c.ok);
  }
  // Only the first case changed participant 1, so a mute of 1 shows that "TRUE" was stored as 1.
  int muted = 0;
  ASSERT_EQ(hvn_get_participant_state(handle, 1, 1, HVN_CONTROL_MUTE_ENABLE, &muted),
            HVN_ERROR_NONE);
  EXPECT_EQ(muted, 1);
  EXPECT_EQ(serve(R"({"Command":"get_participant_name","participant_id":2,"room_id":1})"),
            "{\"Request\":{\"Command\":\"get_participant_name\",\"participant_id\":2,"
            "\"room_id\":1},\"Status\":\"OK\",\"name\":\"Zo\xc3\xab\"}");
}

// Bytes that are not UTF-8 reach the reply through a parse error's quote or
// a name the host set; both are answered, with replacement characters.
TEST_F(WebsocketServerCommands, InvalidUtf8IsAnsweredWithReplacement) {
  // bad is a valid command followed by one stray byte, so it fails at parse time with the byte
  // quoted in the error text.
  const std::string bad = "{\"Command\":\"get_version\"}\xff";
  // A lone invalid byte is a parse error too; the reply carries a replacement character in its
  // place and is still valid JSON.
  const std::string reply = serve("\xff");
  EXPECT_NE(reply.find("\xef\xbf\xbd"), std::string::npos) << reply;
  EXPECT_TRUE(nlohmann::json::accept(reply));
  EXPECT_TRUE(nlohmann::json::accept(serve(bad)));

  // The host can store a name with a broken multibyte sequence. In the reply only the broken lead
  // byte is replaced, and the "(b" after it is kept.
  ASSERT_EQ(hvn_set_participant_name(handle, 1, 1, "a\xc3(b"), HVN_ERROR_NONE);
  EXPECT_EQ(serve(R"({"Command":"get_participant_name","participant_id":1,"room_id":1})"),
            "{\"Request\":{\"Command\":\"get_participant_name\",\"participant_id\":1,"
            "\"room_id\":1},\"Status\":\"OK\",\"name\":\"a\xef\xbf\xbd(b\"}");
}

// Setting a 200-byte name succeeds, but reading it back fails with HVN_ERROR_DATA_LENGTH and no
// name key. 199 bytes is the longest name that comes back.
TEST_F(WebsocketServerCommands, NamesUpTo199BytesComeBackWhole) {
  const std::string name199(199, 'n');
  ASSERT_EQ(hvn_set_participant_name(handle, 1, 1, name199.c_str()), HVN_ERROR_NONE);
  auto reply = nlohmann::json::parse(
      serve(R"({"Command":"get_participant_name","participant_id":1,"room_id":1})"));
  EXPECT_EQ(reply["name"], name199);
  ASSERT_EQ(hvn_set_participant_name(handle, 1, 1, std::string(200, 'n').c_str()), HVN_ERROR_NONE);
  reply = nlohmann::json::parse(
      serve(R"({"Command":"get_participant_name","participant_id":1,"room_id":1})"));
  EXPECT_EQ(reply["Error Code"], HVN_ERROR_DATA_LENGTH);
  EXPECT_FALSE(reply.contains("name"));
}

TEST_F(WebsocketServerCommands, NestingBeyondTheLimitIsAParseError) {
  // 65 nested arrays go past the parser's depth limit. That is reported as parse_error.101 with
  // Request null, unlike the type errors above.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const auto reply = nlohmann::json::parse(serve(deep));
  EXPECT_EQ(reply["Error Code"], -9990);
  EXPECT_EQ(reply["Request"], nullptr);
  EXPECT_NE(reply["Error Description"].get<std::string>().find("parse_error.101"),
            std::string::npos);
  // An object holding 62 arrays is 63 levels deep and is accepted, so the limit lies between 63
  // and 65 levels.
  const std::string ok = R"({"Command":"custom_event","x":)" + std::string(62, '[') +
                         std::string(62, ']') + "}";
  EXPECT_EQ(nlohmann::json::parse(serve(ok))["Status"], "OK");
}

// The configuration reply uses the participant's add-time values, with type 1 for a regular
// participant.
TEST_F(WebsocketServerCommands, SeatAndConfigurationReplies) {
  EXPECT_EQ(serve(R"({"Command":"get_participant_configuration","participant_id":2,"room_id":1})"),
            R"({"Request":{"Command":"get_participant_configuration","participant_id":2,)"
            R"("room_id":1},"Status":"OK","input_number_channels":1,"input_sampling_rate":48000,)"
            R"("type":1})");
  // set_participant_seat is broadcast. The new_seat_* fields in its reply must equal the seat the
  // engine reports afterwards.
  bool to_all = false;
  const auto moved = nlohmann::json::parse(
      serve(R"({"Command":"set_participant_seat","participant_id":2,"room_id":1,"seat_id":1})",
            &to_all));
  EXPECT_TRUE(to_all);
  hvn_seat seat{};
  ASSERT_EQ(hvn_get_participant_seat(handle, 1, 2, &seat), HVN_ERROR_NONE);
  EXPECT_EQ(moved["new_seat_id"], seat.id);
  EXPECT_EQ(moved["new_seat_z"], seat.position.z);
  EXPECT_EQ(moved["new_seat_azimuth_heading"], seat.heading.azimuth_heading);
}
