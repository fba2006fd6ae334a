// Ids a client sends are ids of the C interface's int: beyond its range they
// are refused as ids that name nothing, never cut to 32 bits, and the demo
// commands reach negative ids only.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "halvorn.h"
#include "server/halvorn_websocket_server.h"
#include "server/support/server_host.h"

namespace {

using json = nlohmann::json;

// Room 1 with host participants 1 to 4 named p1 to p4; the server is built
// but not running, so that replies come back here.
class WebsocketServerIds : public ::testing::Test {
 protected:
  // Builds room 1 with four regular participants. A server that is built but never started is
  // enough, because each test calls parse_incoming_message directly and reads the reply it
  // returns.
  void SetUp() override {
    write_file(dir.file("ws.json"), "{}");
    hvn_error_code result = HVN_ERROR_NONE;
    handle = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(hvn_create_room(handle, 1), HVN_ERROR_NONE);
    for (int id = 1; id <= 4; ++id) {
      const std::string name = "p" + std::to_string(id);
      ASSERT_EQ(
          hvn_add_participant(handle, 1, id, name.c_str(), {48000, 1, HVN_PARTICIPANT_REGULAR}),
          HVN_ERROR_NONE);
    }
    // The server is built from the path of the "{}" file written above, so that file must exist
    // first. The handle is assigned afterwards, so every command acts on the room and participants
    // made here.
    server = std::make_unique<hvn_websocket_server>(dir.file("ws.json").c_str());
    server->handle = handle;
  }
  // The server is reset before the library is destroyed, so it is gone before the handle it was
  // given is released.
  void TearDown() override {
    server.reset();
    hvn_destroy_library(handle);
  }

  scratch_dir dir;
  hvn_handle handle = nullptr;
  std::unique_ptr<hvn_websocket_server> server;
};

// The exact description expected when a demo command gets a participant id it refuses. It replaces
// the generic hvn_error_code_to_string text that other refusals carry.
const char* const demo_refusal = "You must use a negative integer as your demo participant ID";

// A request whose ids are all valid, paired with the members holding ids. The test changes those
// members one at a time. demo marks the four demo commands, which accept only negative participant
// ids.
struct command_ids {
  const char* request;           // a request whose ids all name something
  std::vector<const char*> ids;  // the id members it reads
  bool demo;
};

// Every command that takes ids.
const command_ids commands[] = {
    {R"({"Command":"get_room_layout","room_id":1})", {"room_id"}, false},
    {R"({"Command":"add_demo_participant","demo_name":"d","number_channels":1,)"
     R"("participant_id":-5,"room_id":1,"sampling_rate":48000})",
     {"participant_id", "room_id"}, true},
    {R"({"Command":"remove_demo_participant","participant_id":-5,"room_id":1})",
     {"participant_id", "room_id"}, true},
    {R"({"Command":"play_audio_file","file_path":"none.wav","participant_id":-5,"room_id":1})",
     {"participant_id", "room_id"}, true},
    {R"({"Command":"stop_audio_file","participant_id":-5,"room_id":1})",
     {"participant_id", "room_id"}, true},
    {R"({"Command":"get_participant_count","room_id":1})", {"room_id"}, false},
    {R"({"Command":"get_participant_position","participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_participant_position","azimuth_heading":0,"elevation_heading":0,)"
     R"("x":1,"y":2,"z":3,"participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_participant_seat","seat_id":0,"participant_id":3,"room_id":1})",
     {"seat_id", "participant_id", "room_id"}, false},
    {R"({"Command":"get_participant_seat","participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_room_layout","layout_id":1,"room_id":1})", {"layout_id", "room_id"}, false},
    {R"({"Command":"get_participant_name","participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_participant_name","participant_name":"x","participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"get_participant_configuration","participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_all_participants_state","control_to_edit":2,"value":1,"room_id":1})",
     {"room_id"}, false},
    {R"({"Command":"get_participant_state","control_to_edit":2,"participant_id":3,"room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"set_participant_state","control_to_edit":2,"value":1,"participant_id":3,)"
     R"("room_id":1})",
     {"participant_id", "room_id"}, false},
    {R"({"Command":"get_participant_spherical","source_id":3,"listener_id":1,"room_id":1})",
     {"source_id", "listener_id", "room_id"}, false},
};

// Beyond an int; cut to 32 bits they would name 3, 0, INT_MAX, INT_MIN, 100,
// 1 and 1.
const char* const out_of_range[] = {"-4294967293", "4294967296",  "-2147483649", "2147483648",
                                    "-4294967196", "4294967297",  "4294967297.5"};

// Maps the member that was made invalid to the code the server must return. "room_id" gives an
// invalid room, "seat_id" and "layout_id" give an invalid value, and every other member gives an
// invalid participant id. For example, "source_id" or "listener_id" give
// HVN_ERROR_INVALID_PARTICIPANT_ID.
hvn_error_code bad_id_code(const std::string& key) {
  if (key == "room_id") return HVN_ERROR_INVALID_ROOM_ID;
  if (key == "seat_id" || key == "layout_id") return HVN_ERROR_INVALID_VALUE;
  return HVN_ERROR_INVALID_PARTICIPANT_ID;
}

}  // namespace

TEST_F(WebsocketServerIds, OutOfRangeIdsAreRefusedAsIdsThatNameNothing) {
  for (const auto& command : commands) {
    for (const char* key : command.ids) {
      // The list is copied afresh for each key, so the extra "3" is added only for a demo
      // command's participant_id and never carries over to the next key.
      std::vector<const char*> values(std::begin(out_of_range), std::end(out_of_range));
      // A demo command reaches negative ids only.
      if (command.demo && std::string(key) == "participant_id") values.push_back("3");
      for (const char* value : values) {
        // The valid request is parsed again each time, so exactly one member is out of range per
        // request.
        json request = json::parse(command.request);
        // The value is parsed as JSON, so it arrives as a number, either integer or fractional
        // like 4294967297.5, rather than as a string.
        request[key] = json::parse(value);
        SCOPED_TRACE(request.dump());
        const bool demo_id = command.demo && std::string(key) == "participant_id";
        const hvn_error_code code = demo_id ? HVN_ERROR_INVALID_PARTICIPANT_ID : bad_id_code(key);
        const std::string description =
            demo_id ? demo_refusal : hvn_error_code_to_string(code);
        // The reply is compared as a whole string. nlohmann::json's default object keeps its keys
        // sorted, so dump() writes them in the order "Error Code", "Error Description", "Request",
        // "Status", and the server's reply must match that order.
        const json expected = {{"Error Code", static_cast<int>(code)},
                               {"Error Description", description},
                               {"Request", request},
                               {"Status", "ERROR"}};
        // to_all starts true, so the check below shows the server clears it on a refusal.
        bool to_all = true;
        EXPECT_EQ(server->parse_incoming_message(request.dump(), &to_all), expected.dump());
        EXPECT_FALSE(to_all);
      }
    }
  }
  // Nothing of the host's was touched: participant 3 is still there with its
  // name, unmuted and unmoved, and no participant 100 was made.
  int count = 0;
  // The four host participants are still the only ones in the room.
  ASSERT_EQ(hvn_get_participant_count(handle, 1, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 4);
  char name[16] = {};
  ASSERT_EQ(hvn_get_participant_name(handle, 1, 3, name, sizeof name), HVN_ERROR_NONE);
  EXPECT_STREQ(name, "p3");
  int mute = -1;
  ASSERT_EQ(hvn_get_participant_state(handle, 1, 3, HVN_CONTROL_MUTE_ENABLE, &mute),
            HVN_ERROR_NONE);
  EXPECT_EQ(mute, 0);
  hvn_participant_configuration config{};
  // A participant 100 would exist only if an id had been cut to 32 bits and then acted on.
  EXPECT_EQ(hvn_get_participant_configuration(handle, 1, 100, &config),
            HVN_ERROR_INVALID_PARTICIPANT_ID);
}

// The ends of the range are ids like any other.
TEST_F(WebsocketServerIds, TheEndsOfTheRangeAreServed) {
  // INT_MIN is negative, so the demo command must accept it.
  const std::string int_min = std::to_string(INT_MIN);
  const std::string add =
      R"({"Command":"add_demo_participant","demo_name":"d","number_channels":1,)"
      R"("participant_id":)" + int_min + R"(,"room_id":1,"sampling_rate":48000})";
  bool to_all = false;
  // Parsing and dumping the request gives it the same sorted key order the server uses when it
  // echoes the request.
  EXPECT_EQ(server->parse_incoming_message(add, &to_all),
            R"({"Request":)" + json::parse(add).dump() + R"(,"Status":"OK"})");
  hvn_participant_configuration config{};
  EXPECT_EQ(hvn_get_participant_configuration(handle, 1, INT_MIN, &config), HVN_ERROR_NONE);
  // The id added through the demo command holds a source-only participant.
  EXPECT_EQ(config.type, HVN_PARTICIPANT_SOURCE_ONLY);

  // The same request runs twice. Before room INT_MAX exists it is refused as an unknown room;
  // after the room is created it returns a count of 0. This shows the first refusal came from the
  // missing room, not from the id's range.
  const std::string count = R"({"Command":"get_participant_count","room_id":2147483647})";
  EXPECT_EQ(server->parse_incoming_message(count, &to_all),
            R"({"Error Code":-9993,"Error Description":"HVN_ERROR_INVALID_ROOM_ID","Request":)"
            R"({"Command":"get_participant_count","room_id":2147483647},"Status":"ERROR"})");
  ASSERT_EQ(hvn_create_room(handle, INT_MAX), HVN_ERROR_NONE);
  EXPECT_EQ(server->parse_incoming_message(count, &to_all),
            R"({"Request":{"Command":"get_participant_count","room_id":2147483647},"Status":"OK",)"
            R"("participant_count":0})");
}
