// The server with real clients over loopback TLS: Python's `websockets` and
// node's `ws`, each driven by a small script. Authentication, replies byte
// for byte, events to every client, failures reported, bounded stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/support/log_capture.h"
#include "halvorn.h"
#include "server/support/server_host.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs each test once per client kind. SetUp asserts that the interpreter and certificate exist
// before enabling the server, so a missing tool fails with a hint instead of a connection error.
class WebsocketServerClients : public ::testing::TestWithParam<client_process::kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_process::available(GetParam()))
        << client_process::name(GetParam()) << " is not installed: run scripts/setup";
    ASSERT_TRUE(host.tls.made) << "openssl could not make a certificate";
    ASSERT_NE(host.handle, nullptr);
    ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  }

  // Built before SetUp runs and destroyed after each test, so every test gets its own handle, port
  // and certificate.
  server_host host;
};

// Gives the instances readable suffixes in test names, as the Python or Node variant.
std::string name_of(const ::testing::TestParamInfo<client_process::kind>& info) {
  return info.param == client_process::python ? "Python" : "Node";
}

}  // namespace

// One client process holds every connection, named c0 to c6 so that none is reused. The header
// name is matched in any case, but the value must match exactly: one digit fewer or more is
// refused with 401. No room exists in this fixture, so admitted clients read room_count 0.
TEST_P(WebsocketServerClients, AuthenticationHeader) {
  client_process c(GetParam());
  const struct {
    const char* header;
    const char* value;
    bool admitted;
  } cases[] = {
      {"", "", false},                   // no header
      {"Halvorn", "715096173", false},   // wrong value
      {"Halvorn", "71509617", false},    // too short
      {"Halvorn", "7150961720", false},  // too long
      {"X-Other", "715096172", false},   // another header
      {"hALVORN", "715096172", true},    // the name in another case
      {"Halvorn", "715096172", true},
  };
  int n = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.header) + ": " + t.value);
    const std::string name = "c" + std::to_string(n++);
    const auto answer = c.open(name, host.port, t.header, t.value);
    EXPECT_EQ(answer.value("ok", false), t.admitted) << answer.dump();
    if (!t.admitted) {
      EXPECT_EQ(answer.value("status", 0), 401) << answer.dump();
    }
    if (t.admitted) {
      c.send(name, R"({"Command":"get_room_count"})");
      EXPECT_EQ(c.receive_text(name),
                R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":0})");
    }
  }
}

// The room is created after the client connects, so its create_room event is queued before any
// reply.
TEST_P(WebsocketServerClients, RepliesOverTheWire) {
  client_process c(GetParam());
  ASSERT_TRUE(c.open("a", host.port).value("ok", false));
  ASSERT_EQ(hvn_create_room(host.handle, 1), HVN_ERROR_NONE);
  // The room's event comes first.
  EXPECT_EQ(c.receive_text("a"), R"({"Event":"create_room","room_id":1})");

  // "ping" is silent; "PING" and " ping" are served.
  c.send("a", "ping");
  // A 0.3 s wait that times out is how silence is shown. The exact text "ping" gets no answer,
  // while "PING" is parsed and fails as non-JSON.
  EXPECT_EQ(c.receive("a", 0.3).value("error", ""), "timeout");
  c.send("a", "PING");
  EXPECT_THAT(c.receive_text("a"), HasSubstr(R"("Request":null,"Status":"ERROR")"));

  c.send("a", R"({"Command":"get_participant_count"})");
  EXPECT_EQ(c.receive_text("a"),
            R"({"Error Code":-9990,"Error Description":"[json.exception.type_error.302] type )"
            R"(must be number, but is null","Request":{"Command":"get_participant_count",)"
            R"("room_id":null},"Status":"ERROR"})");

  // A binary request is answered in a binary frame.
  c.send("a", R"({"Command":"get_room_count"})", true);
  // The client script hex-encodes binary frames and marks them with a binary flag; from_hex turns
  // the payload back into text.
  const auto binary = c.receive("a");
  EXPECT_TRUE(binary.value("binary", false));
  EXPECT_EQ(from_hex(binary["hex"]),
            R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":1})");

  // Invalid UTF-8 in a binary frame is answered, with replacement.
  c.send("a", "\xff\xfe", true);
  EXPECT_THAT(from_hex(c.receive("a")["hex"]), HasSubstr("\xef\xbf\xbd"));

  // 16384 bytes are served, 16385 close the connection.
  std::string exact = R"({"Command":"custom_event","pad":")";
  // The padding is sized so that the prefix, the x characters and the closing quote and brace
  // total exactly 16384 bytes.
  exact += std::string(16384 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 16384u);
  c.send("a", exact);
  const std::string relayed = c.receive_text("a");
  EXPECT_THAT(relayed, HasSubstr(R"("Status":"OK")"));
  // The relay wraps the request in {"Request": (11 bytes) and ,"Status":"OK"} (15 bytes), so 16384
  // becomes 16410. One byte past 16384 closes the connection instead.
  EXPECT_EQ(relayed.size(), exact.size() + 26);
  c.send("a", exact + " ");
  EXPECT_EQ(c.receive("a").value("error", ""), "closed");

  // A text frame that is not UTF-8 ends that connection; the server lives.
  ASSERT_TRUE(c.open("b", host.port).value("ok", false));
  c.send("b", "{\"Command\":\"\xc3(\"}");
  EXPECT_EQ(c.receive("b").value("error", ""), "closed");
  ASSERT_TRUE(c.open("d", host.port).value("ok", false));
  c.send("d", R"({"Command":"get_version"})");
  EXPECT_EQ(c.receive_text("d"), std::string(R"({"Request":{"Command":"get_version"},"Status":"OK","version":")") +
                                     hvn_get_version() + "\"}");
}

namespace {

// A complete HTTP upgrade request with the credential header and a fixed key. The blank line at
// the end closes the headers.
std::string upgrade_request(int port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Halvorn: 715096172\r\n\r\n";
}

// A client's text frame, masked, of fewer than 126 bytes.
std::string masked_text_frame(const std::string& payload) {
  // A fixed mask; any four bytes would do, since the payload is XORed with mask[i % 4] and the
  // server undoes it.
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  // Byte 0x81 is a final text frame under RFC 6455. The second byte sets the mask bit and holds
  // the length in 7 bits, which is why payloads must stay under 126 bytes.
  std::string frame = {'\x81', static_cast<char>(0x80 | payload.size())};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

}  // namespace

// A client that sends its first command in the same write as its upgrade
// request, without waiting for the answer, is refused with a clear status
// instead of having those bytes read as the text of its first message
// (which went unanswered, and made the next command a parse error). A
// client that waits for the answer is served as ever.
TEST(WebsocketServerUpgrade, FramesSentBeforeTheUpgradeIsAnsweredAreRefused) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  server_host host;
  ASSERT_TRUE(host.tls.made) << "openssl could not make a certificate";
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  log_capture sink(HVN_LOG_WARNING);
  client_process c(client_process::python);
  const std::string command = masked_text_frame(R"({"Command":"get_version"})");
  const std::string reply = std::string(R"({"Request":{"Command":"get_version"},"Status":"OK",)") +
                            R"("version":")" + hvn_get_version() + "\"}";

  // One raw write carries both the upgrade and the frame, then the script reads for up to 20 s.
  // The outer 40 s bound stays above that step timeout.
  const auto pipelined = c.call(
      {{"op", "raw"},
       {"port", host.port},
       {"steps", {{{"send", to_hex(upgrade_request(host.port) + command)}}, {{"timeout", 20}}}}},
      40);
  ASSERT_TRUE(pipelined.value("ok", false)) << pipelined.dump();
  const std::string refused = from_hex(pipelined.value("hex", ""));
  // The answer must be a 400 status line with no JSON reply in it, the connection must be closed,
  // and a warning must name the cause.
  EXPECT_EQ(refused.rfind("HTTP/1.1 400 ", 0), 0u) << refused;
  EXPECT_THAT(refused, Not(HasSubstr("Status")));
  EXPECT_TRUE(pipelined.value("closed", false)) << refused;
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
              Contains(HasSubstr("before the upgrade was answered")));

  // Here the script waits for the end of the response headers before sending the frame, then reads
  // until the reply bytes arrive. The response starts with 101 and the command is served.
  const auto polite = c.call({{"op", "raw"},
                              {"port", host.port},
                              {"steps",
                               {{{"send", to_hex(upgrade_request(host.port))}},
                                {{"until", to_hex("\r\n\r\n")}, {"timeout", 20}},
                                {{"send", to_hex(command)}},
                                {{"until", to_hex(reply)}, {"timeout", 20}}}}},
                             60);
  ASSERT_TRUE(polite.value("ok", false)) << polite.dump();
  const std::string served = from_hex(polite.value("hex", ""));
  EXPECT_EQ(served.rfind("HTTP/1.1 101 ", 0), 0u) << served;
  EXPECT_THAT(served, HasSubstr(reply));
}

// Every event reaches every client, byte for byte, whether the host or a
// client's command made the change; failed sets reach the requester alone.
TEST_P(WebsocketServerClients, EventsReachEveryClient) {
  // When both interpreters are installed, the second connection uses the other kind, so one event
  // is checked through both client libraries. Otherwise both connections share one process under
  // different names.
  client_process mine(GetParam());
  client_process other(GetParam() == client_process::python ? client_process::node
                                                            : client_process::python);
  const bool two_kinds = client_process::available(client_process::python) &&
                         client_process::available(client_process::node);
  client_process& second = two_kinds ? other : mine;
  ASSERT_TRUE(mine.open("a", host.port).value("ok", false));
  ASSERT_TRUE(second.open("b", host.port).value("ok", false));
  // Reads the next text message on each connection, so every call also checks that nothing else
  // arrived in between.
  auto both = [&](const std::string& expected) {
    EXPECT_EQ(mine.receive_text("a"), expected);
    EXPECT_EQ(second.receive_text("b"), expected);
  };
  const hvn_handle h = host.handle;

  ASSERT_EQ(hvn_create_room(h, 7), HVN_ERROR_NONE);
  both(R"({"Event":"create_room","room_id":7})");
  // The name mixes a UTF-8 letter, quotes and a backslash, to check escaping in the
  // add_participant event.
  ASSERT_EQ(hvn_add_participant(h, 7, 3, "Zo\xc3\xab \"q\" \\", {48000, 1, HVN_PARTICIPANT_REGULAR}),
            HVN_ERROR_NONE);
  {
    // Written out key by key in ascending byte order, from the values the
    // engine reports.
    auto state = [&](hvn_audio_control c) {
      int v = -1;
      EXPECT_EQ(hvn_get_participant_state(h, 7, 3, c, &v), HVN_ERROR_NONE);
      return std::to_string(v);
    };
    hvn_seat s{};
    ASSERT_EQ(hvn_get_participant_seat(h, 7, 3, &s), HVN_ERROR_NONE);
    std::string expected = R"({"Event":"add_participant")";
    // The controls are listed in the order their names sort, matching the event's sorted keys; the
    // other keys follow in sorted order too.
    const hvn_audio_control sorted[] = {
        HVN_CONTROL_AGC_ENABLE, HVN_CONTROL_ANC_ENABLE, HVN_CONTROL_AUTO_EQ_ENABLE,
        HVN_CONTROL_DEVICE, HVN_CONTROL_HALF_SPAN_ANGLE, HVN_CONTROL_MASTER_GAIN,
        HVN_CONTROL_MIXING_3D_ATTENUATION, HVN_CONTROL_MIXING_3D_ENABLE,
        HVN_CONTROL_MIXING_3D_MAX_DISTANCE, HVN_CONTROL_MIXING_3D_REVERB_ENABLE,
        HVN_CONTROL_MUTE_ENABLE, HVN_CONTROL_SIDEBAR_ROOM, HVN_CONTROL_STEREO_BYPASS_ENABLE,
        HVN_CONTROL_WHISPER_ROOM};
    for (hvn_audio_control c : sorted)
      expected += std::string(",\"") + hvn_audio_control_to_string(c) + "\":" + state(c);
    expected += ",\"azimuth_heading\":" + std::to_string(s.heading.azimuth_heading) +
                ",\"elevation_heading\":" + std::to_string(s.heading.elevation_heading) +
                ",\"input_number_channels\":1,\"input_sampling_rate\":48000,\"participant_id\":3,"
                "\"participant_name\":\"Zo\xc3\xab \\\"q\\\" \\\\\",\"room_id\":7,\"seat_id\":" +
                std::to_string(s.id) + ",\"seat_x\":" + std::to_string(s.position.x) +
                ",\"seat_y\":" + std::to_string(s.position.y) +
                ",\"seat_z\":" + std::to_string(s.position.z) + ",\"type\":1}";
    both(expected);
  }
  ASSERT_EQ(hvn_set_participant_state(h, 7, 3, HVN_CONTROL_MUTE_ENABLE, 1), HVN_ERROR_NONE);
  both(R"({"Event":"set_participant_state","control_to_edit":"HVN_CONTROL_MUTE_ENABLE",)"
       R"("participant_id":3,"room_id":7,"value":1})");
  ASSERT_EQ(hvn_set_all_participants_state(h, 7, HVN_CONTROL_MUTE_ENABLE, 0), HVN_ERROR_NONE);
  both(R"({"Event":"set_all_participants_state","control_to_edit":"HVN_CONTROL_MUTE_ENABLE",)"
       R"("room_id":7,"value":0})");
  // An invalid byte in a name the host set reaches the event as a replacement character.
  ASSERT_EQ(hvn_set_participant_name(h, 7, 3, "n\xff"), HVN_ERROR_NONE);
  both("{\"Event\":\"set_name\",\"name\":\"n\xef\xbf\xbd\",\"participant_id\":3,\"room_id\":7}");
  ASSERT_EQ(hvn_set_participant_position(h, 7, 3, {10, -20, 30}, {45, -10}), HVN_ERROR_NONE);
  both(R"({"Event":"set_participant_position","azimuth_heading":45,"elevation_heading":-10,)"
       R"("participant_id":3,"room_id":7,"x":10,"y":-20,"z":30})");
  ASSERT_EQ(hvn_set_room_layout(h, 7, 2), HVN_ERROR_NONE);
  both(R"({"Event":"set_room_layout","room_config_id":2,"room_id":7})");
  ASSERT_EQ(hvn_set_participant_seat(h, 7, 3, 2), HVN_ERROR_NONE);
  hvn_seat seat{};
  ASSERT_EQ(hvn_get_participant_seat(h, 7, 3, &seat), HVN_ERROR_NONE);
  both(R"({"Event":"move_participant_event","azimuth_heading":)" +
       std::to_string(seat.heading.azimuth_heading) +
       R"(,"elevation_heading":)" + std::to_string(seat.heading.elevation_heading) +
       R"(,"participant_id":3,"room_id":7,"seat":)" + std::to_string(seat.id) +
       R"(,"x":)" + std::to_string(seat.position.x) + R"(,"y":)" +
       std::to_string(seat.position.y) + R"(,"z":)" + std::to_string(seat.position.z) + "}");
  // Room 2 was never created, yet the custom event still reaches both clients tagged with room_id
  // 2.
  ASSERT_EQ(hvn_send_custom_websocket_event(h, 2, "hello \xe2\x82\xac"), HVN_ERROR_NONE);
  both("{\"Event\":\"custom_event\",\"message\":\"hello \xe2\x82\xac\",\"room_id\":2}");

  // A command's change: its event to all, then its reply to all.
  const std::string set =
      R"({"Command":"set_participant_state","control_to_edit":"HVN_CONTROL_AGC_ENABLE",)"
      R"("participant_id":3,"room_id":7,"value":1})";
  // A command's change is announced first as an event to all, then its reply also goes to all;
  // both() checks that order on each connection.
  mine.send("a", set);
  both(R"({"Event":"set_participant_state","control_to_edit":"HVN_CONTROL_AGC_ENABLE",)"
       R"("participant_id":3,"room_id":7,"value":1})");
  both(R"({"Request":)" + set + R"(,"Status":"OK"})");
  // A failed set: the requester alone hears of it.
  const std::string failed = R"({"Command":"set_room_layout","layout_id":999,"room_id":7})";
  // The failed set is read only on mine. The timeout check at the end of this test shows that
  // second never got a copy.
  mine.send("a", failed);
  EXPECT_EQ(mine.receive_text("a"),
            R"({"Error Code":-9990,"Error Description":"HVN_ERROR_INVALID_VALUE","Request":)" +
                failed + R"(,"Status":"ERROR"})");
  // custom_event relays the request to all.
  mine.send("a", R"({"Command":"custom_event","text":"hi"})");
  both(R"({"Request":{"Command":"custom_event","text":"hi"},"Status":"OK"})");

  // Demo participants: each event once, the reply to the requester.
  mine.send("a", R"({"Command":"add_demo_participant","demo_name":"demo","number_channels":1,)"
                 R"("participant_id":-4,"room_id":7,"sampling_rate":48000})");
  // The demo add event goes to both clients, byte for byte the same, but the OK reply goes only to
  // the requester.
  const std::string added = mine.receive_text("a");
  EXPECT_THAT(added, HasSubstr(R"({"Event":"add_participant",)"));
  EXPECT_THAT(added, HasSubstr(R"("participant_id":-4,"participant_name":"demo","room_id":7,)"
                               R"("seat_id":)"));
  EXPECT_EQ(second.receive_text("b"), added);
  EXPECT_THAT(mine.receive_text("a"), HasSubstr(R"("Status":"OK"})"));
  mine.send("a", R"({"Command":"remove_demo_participant","participant_id":-4,"room_id":7})");
  both(R"({"Event":"remove_participant","participant_id":-4,"room_id":7})");
  EXPECT_THAT(mine.receive_text("a"), HasSubstr(R"("Status":"OK"})"));
  // Nothing else arrived: no second copy of either event, no failed reply.
  ASSERT_EQ(hvn_destroy_room(h, 7), HVN_ERROR_NONE);
  both(R"({"Event":"destroy_room","room_id":7})");
  // After destroy_room, a 0.3 s silence on b shows no duplicate event and no failed reply was ever
  // queued for it.
  EXPECT_EQ(second.receive("b", 0.3).value("error", ""), "timeout");
}

// name_of gives each instance a readable suffix in the test names.
INSTANTIATE_TEST_SUITE_P(Clients, WebsocketServerClients,
                         ::testing::Values(client_process::python, client_process::node), name_of);

// ---- lifecycle, without a client per kind ----------------------------------

TEST(WebsocketServerLifecycle, FailuresAreReportedAndLeaveTheServerStopped) {
  {
    // No certificate configured.
    scratch_dir dir;
    // A configuration with only a port: enabling fails with HVN_ERROR_INVALID_CONTROL and an error
    // log, and no startup or credential text is logged.
    write_file(dir.file("ws.json"), R"({"port":)" + std::to_string(free_port()) + "}");
    log_capture sink(HVN_LOG_INFO);
    hvn_error_code result = HVN_ERROR_NONE;
    hvn_handle h = hvn_initialize_library(nullptr, dir.file("ws.json").c_str(), &result,
                                          {48000, 480, 2, false, 1});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hvn_enable_websockets(h, true), HVN_ERROR_INVALID_CONTROL);
    EXPECT_THAT(sink.messages(HVN_LOG_ERROR),
                Contains(HasSubstr("no certificate file is configured")));
    for (const auto& m : sink.messages()) EXPECT_THAT(m, Not(HasSubstr("Started server")));
    EXPECT_THAT(sink.messages(), Not(Contains(HasSubstr("715096172"))));
    // Not registered: a change reaches no server.
    EXPECT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
    hvn_destroy_library(h);
  }
  {
    // The port is taken by another listener.
    server_host first;
    ASSERT_TRUE(first.tls.made);
    ASSERT_EQ(hvn_enable_websockets(first.handle, true), HVN_ERROR_NONE);
    scratch_dir dir;
    write_file(dir.file("ws.json"), websocket_configuration_text(first.port, first.tls));
    log_capture sink(HVN_LOG_INFO);
    hvn_error_code result = HVN_ERROR_NONE;
    hvn_handle h = hvn_initialize_library(nullptr, dir.file("ws.json").c_str(), &result,
                                          {48000, 480, 2, false, 1});
    EXPECT_EQ(hvn_enable_websockets(h, true), HVN_ERROR_INVALID_CONTROL);
    EXPECT_THAT(sink.messages(HVN_LOG_ERROR), Contains(HasSubstr("cannot listen on port")));
    hvn_destroy_library(h);
  }
}

// The built-in credential is warned about without its value being logged. A second start and a
// second stop each warn, and both return success.
TEST(WebsocketServerLifecycle, BuiltInCredentialIsWarnedAboutWithoutItsValue) {
  server_host host;
  ASSERT_TRUE(host.tls.made);
  log_capture sink(HVN_LOG_INFO);
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
              Contains(HasSubstr("accepts the built-in credential")));
  EXPECT_THAT(sink.messages(HVN_LOG_INFO), Contains(HasSubstr("Started server on port")));
  for (const auto& m : sink.messages()) EXPECT_THAT(m, Not(HasSubstr("715096172")));
  // Twice: one warning, still registered once.
  EXPECT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING), Contains(HasSubstr("Server is already running")));
  EXPECT_EQ(hvn_enable_websockets(host.handle, false), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_enable_websockets(host.handle, false), HVN_ERROR_NONE);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
              Contains("Server was not running when stop called"));

  // With its own key and value the server gives no built-in-credential warning, and the secret
  // value is never logged.
  server_host own(R"(,"authentification_key":"X-Token","authentification_value":"s3cret")");
  log_capture quiet(HVN_LOG_INFO);
  ASSERT_EQ(hvn_enable_websockets(own.handle, true), HVN_ERROR_NONE);
  EXPECT_THAT(quiet.messages(HVN_LOG_WARNING), Not(Contains(HasSubstr("built-in credential"))));
  for (const auto& m : quiet.messages()) EXPECT_THAT(m, Not(HasSubstr("s3cret")));
}

// The key is encrypted with a passphrase given to server_host. If Python is installed, a real TLS
// connection is also made.
TEST(WebsocketServerLifecycle, PassphraseProtectedKeyLoads) {
  server_host host("", "pass phrase 1");
  ASSERT_TRUE(host.tls.made);
  EXPECT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  if (client_process::available(client_process::python)) {
    client_process c(client_process::python);
    EXPECT_TRUE(c.open("a", host.port).value("ok", false));
  }
  // The wrong passphrase fails without prompting.
  scratch_dir dir;
  write_file(dir.file("ws.json"),
             websocket_configuration_text(free_port(), host.tls, R"(,"passphrase":"wrong")"));
  hvn_error_code result = HVN_ERROR_NONE;
  hvn_handle h = hvn_initialize_library(nullptr, dir.file("ws.json").c_str(), &result,
                                        {48000, 480, 2, false, 1});
  EXPECT_EQ(hvn_enable_websockets(h, true), HVN_ERROR_INVALID_CONTROL);
  hvn_destroy_library(h);
}

// Clients that stay connected and do not answer the close do not hold up
// the stop or the destruction of the handle. The bound is far above the
// one second the clients get to answer, so that a loaded machine passes
// and a stop that waits for its clients does not.
TEST(WebsocketServerLifecycle, StopIsBoundedWithClientsConnected) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  // Held by a unique_ptr so that destroying the whole host can be timed with reset.
  auto host = std::make_unique<server_host>();
  ASSERT_TRUE(host->tls.made);
  ASSERT_EQ(hvn_enable_websockets(host->handle, true), HVN_ERROR_NONE);
  client_process c(client_process::python);
  // Five open connections that the stop must close.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.open("c" + std::to_string(i), host->port).value("ok", false));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hvn_enable_websockets(host->handle, false), HVN_ERROR_NONE);
  const auto stopped = std::chrono::steady_clock::now() - start;
  EXPECT_LT(stopped, std::chrono::seconds(8));
  // c0 sees the connection closed by the stop itself, not by a timeout.
  EXPECT_EQ(c.receive("c0").value("error", ""), "closed");
  // Again, then destroyed while running.
  {
    // Errors are captured during the restart so that a failure prints them; the restart on the
    // same handle must succeed.
    log_capture sink(HVN_LOG_ERROR);
    ASSERT_EQ(hvn_enable_websockets(host->handle, true), HVN_ERROR_NONE)
        << ::testing::PrintToString(sink.messages());
  }
  ASSERT_TRUE(c.open("d", host->port).value("ok", false));
  start = std::chrono::steady_clock::now();
  // The server is still running with client d connected when the host is destroyed.
  host.reset();
  const auto destroyed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(destroyed, std::chrono::seconds(8));
  std::printf("[ figures  ] stop with 5 clients connected: %.3f s; destruction: %.3f s\n",
              std::chrono::duration<double>(stopped).count(),
              std::chrono::duration<double>(destroyed).count());
}

// A track a client started still plays when the host destroys the handle:
// the feeder ends before the rooms go (AddressSanitizer would see a push
// into a destroyed room). The track lasts a minute, so that a destruction
// that waited for it would not pass the bound on any machine.
TEST(WebsocketServerLifecycle, HandleDestroyedWhileAClientsTrackPlays) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  auto host = std::make_unique<server_host>();
  ASSERT_TRUE(host->tls.made);
  ASSERT_EQ(hvn_create_room(host->handle, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_enable_websockets(host->handle, true), HVN_ERROR_NONE);
  std::string track = "RIFF";
  // A WAV header followed by 48000*2*60 data bytes, so playback outlasts the 8 s bound by far.
  track += std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0", 8) +
           std::string("\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0", 12) + "data" +
           std::string("\0\0\0\0", 4) + std::string(48000 * 2 * 60, '\x10');
  write_file(host->dir.file("track.wav"), track);
  client_process c(client_process::python);
  ASSERT_TRUE(c.open("a", host->port).value("ok", false));
  c.send("a", R"({"Command":"add_demo_participant","demo_name":"d","number_channels":1,)"
              R"("participant_id":-1,"room_id":1,"sampling_rate":48000})");
  (void)c.receive("a");  // its event
  EXPECT_THAT(c.receive_text("a"), HasSubstr(R"("Status":"OK")"));
  nlohmann::json play = {{"Command", "play_audio_file"}, {"file_path", host->dir.file("track.wav")},
                         {"participant_id", -1}, {"room_id", 1}};
  c.send("a", play.dump());
  EXPECT_THAT(c.receive_text("a"), HasSubstr(R"("Status":"OK")"));
  // A short pause so that the track has started playing before the handle is destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  host.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

namespace {

// Switches the server off from inside an event, which a command raised on
// the server's own thread.
struct switch_off : hvn_event_manager {
  hvn_handle handle = nullptr;
  // These fields are atomic because the event runs on the server's thread while the test thread
  // reads them.
  std::atomic<int> calls{0};
  std::atomic<hvn_error_code> result{HVN_ERROR_NONE};
  void set_name_event(int, int, const char*) override {
    ++calls;
    // Stops the server from inside event dispatch, on the thread that is handling the command.
    result = hvn_enable_websockets(handle, false);
  }
};

}  // namespace

// The room and participant exist before the server starts, and the set_participant_name command
// raises the event that stops the server. The client sees its connection closed, the event ran
// once, and the stop returned success. A later start from the host serves again, and room_count 1
// shows the handle's state survived.
TEST(WebsocketServerLifecycle, SwitchedOffFromItsOwnThread) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  server_host host;
  ASSERT_TRUE(host.tls.made);
  switch_off manager;
  manager.handle = host.handle;
  ASSERT_EQ(hvn_add_event_manager(host.handle, static_cast<hvn_event_manager*>(&manager)),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_create_room(host.handle, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(host.handle, 1, 1, "p", {48000, 1, HVN_PARTICIPANT_REGULAR}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  client_process c(client_process::python);
  ASSERT_TRUE(c.open("a", host.port).value("ok", false));
  c.send("a", R"({"Command":"set_participant_name","participant_id":1,"participant_name":"x",)"
              R"("room_id":1})");
  EXPECT_EQ(c.receive("a").value("error", ""), "closed");
  EXPECT_EQ(manager.calls.load(), 1);
  EXPECT_EQ(manager.result.load(), HVN_ERROR_NONE);
  // It can be started again from the host.
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  ASSERT_TRUE(c.open("b", host.port).value("ok", false));
  c.send("b", R"({"Command":"get_room_count"})");
  EXPECT_THAT(c.receive_text("b"), HasSubstr(R"("room_count":1)"));
}
