/*
 * Checks what the library does when it is handed a null handle. The first test runs a table of
 * labelled lambdas, one per handle-taking function. From each it expects HVN_ERROR_HANDLE_NULL and
 * exactly one ERROR line with the shared message, then confirms that the output variables passed
 * along were not written. The second test covers four functions whose null-handle answer takes
 * another form: a different error code, sentinel values in a returned struct, a JSON error
 * document, and sentinels written into an output struct.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;

namespace {

// Both tests compare captured text against this exactly, so any change to the library's wording
// has to be made here too.
const char* const null_handle_message =
    "Your hvn_handle is null. Please use hvn_initialize_library to get a valid handle.";

}  // namespace

// Every function that takes a handle: one ERROR line and HVN_ERROR_HANDLE_NULL,
// before any other argument is looked at.
TEST(NullHandleTest, EveryForwarderAnswersHandleNull) {
  // Getter outputs start at known values, 5 and "x", so the checks after the loop show that no
  // call wrote through its pointer before answering with the null-handle error.
  int value = 5;
  char name[8] = "x";
  hvn_seat seat{};
  hvn_position position{};
  hvn_heading heading{};
  int16_t shorts[4] = {};
  float floats[4] = {};
  double doubles[4] = {};
  // The participant tests accept this configuration, so add_participant has nothing to reject but
  // the handle.
  const hvn_participant_configuration participant{48000, 1, 1};
  // Rows marked null or same ids pass arguments that would be refused on their own, which shows
  // the handle is tested before anything else.
  const struct {
    const char* name;
    std::function<hvn_error_code()> call;
  } calls[] = {
      {"create_room", [] { return hvn_create_room(nullptr, 1); }},
      {"destroy_room", [] { return hvn_destroy_room(nullptr, 1); }},
      {"get_room_count", [&] { return hvn_get_room_count(nullptr, &value); }},
      {"get_room_count null", [] { return hvn_get_room_count(nullptr, nullptr); }},
      {"get_room_layout", [&] { return hvn_get_room_layout(nullptr, 1, &value); }},
      {"set_room_layout", [] { return hvn_set_room_layout(nullptr, 1, 1); }},
      {"add_participant", [&] { return hvn_add_participant(nullptr, 1, 2, "n", participant); }},
      {"remove_participant", [] { return hvn_remove_participant(nullptr, 1, 2); }},
      {"get_participant_count", [&] { return hvn_get_participant_count(nullptr, 1, &value); }},
      {"set_participant_name", [] { return hvn_set_participant_name(nullptr, 1, 2, "n"); }},
      {"get_participant_name", [&] { return hvn_get_participant_name(nullptr, 1, 2, name, 8); }},
      {"get_participant_name null",
       [] { return hvn_get_participant_name(nullptr, 1, 2, nullptr, 8); }},
      {"set_participant_seat", [] { return hvn_set_participant_seat(nullptr, 1, 2, 1); }},
      {"get_participant_seat", [&] { return hvn_get_participant_seat(nullptr, 1, 2, &seat); }},
      {"set_participant_position",
       [] { return hvn_set_participant_position(nullptr, 1, 2, {0, 0, 0}, {500, 0}); }},
      {"get_participant_position",
       [&] { return hvn_get_participant_position(nullptr, 1, 2, &position, &heading); }},
      {"set_participant_state",
       [] { return hvn_set_participant_state(nullptr, 1, 2, HVN_CONTROL_MUTE_ENABLE, 1); }},
      {"get_participant_state",
       [&] { return hvn_get_participant_state(nullptr, 1, 2, HVN_CONTROL_MUTE_ENABLE, &value); }},
      {"set_all_participants_state",
       [] { return hvn_set_all_participants_state(nullptr, 1, HVN_CONTROL_MUTE_ENABLE, 1); }},
      {"get_participant_spherical same ids",
       [&] { return hvn_get_participant_spherical(nullptr, 1, 2, 2, nullptr, nullptr, nullptr); }},
      {"get_participant_spherical",
       [&] { return hvn_get_participant_spherical(nullptr, 1, 2, 3, &value, &value, &value); }},
      {"input_audio_short", [&] { return hvn_input_audio_short(nullptr, 1, 2, shorts, 4); }},
      {"input_audio_float", [&] { return hvn_input_audio_float(nullptr, 1, 2, floats, 4); }},
      {"input_audio_double", [&] { return hvn_input_audio_double(nullptr, 1, 2, doubles, 4); }},
      {"output_audio_short", [&] { return hvn_output_audio_short(nullptr, 1, 2, shorts); }},
      {"output_audio_float", [&] { return hvn_output_audio_float(nullptr, 1, 2, floats); }},
      {"output_audio_double", [&] { return hvn_output_audio_double(nullptr, 1, 2, doubles); }},
      {"flush_data", [] { return hvn_flush_data(nullptr, 1, 2); }},
      {"add_event_manager", [&] { return hvn_add_event_manager(nullptr, &value); }},
      {"enable_websockets", [] { return hvn_enable_websockets(nullptr, true); }},
      {"send_custom_websocket_event",
       [] { return hvn_send_custom_websocket_event(nullptr, 1, "text"); }},
  };
  // A fresh capture per row keeps each call's log lines apart; ASSERT_EQ ends the test before
  // lines[0] is read if the count is not exactly one.
  for (const auto& c : calls) {
    log_capture sink;
    EXPECT_EQ(c.call(), HVN_ERROR_HANDLE_NULL) << c.name;
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, HVN_LOG_ERROR) << c.name;
    EXPECT_EQ(lines[0].message, null_handle_message) << c.name;
  }
  // Only getters receive value and name, so unchanged contents mean none of them stored a result.
  EXPECT_EQ(value, 5);
  EXPECT_STREQ(name, "x");
}

// One capture spans all five calls; at the end every ERROR line must be the null-handle message,
// five in all and nothing else.
TEST(NullHandleTest, TheFourExceptions) {
  log_capture sink;
  EXPECT_EQ(hvn_destroy_library(nullptr), HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED);

  // The configuration comes back by value, so failure is shown in-band: -1 in every numeric field
  // and interleaved false.
  const hvn_library_configuration c = hvn_get_library_configuration(nullptr);
  EXPECT_EQ(c.output_sampling_rate, -1);
  EXPECT_EQ(c.output_number_frames, -1);
  EXPECT_EQ(c.output_number_channels, -1);
  EXPECT_FALSE(c.interleaved);
  EXPECT_EQ(c.spatial_quality, -1);

  // Instead of a layout list, the getter returns a fixed one-key document naming the error code.
  EXPECT_STREQ(hvn_get_json_all_room_layouts(nullptr), R"({"error_code": "HVN_ERROR_HANDLE_NULL"})");

  // The starting values are valid, so the three checks below show that the call overwrote them.
  hvn_participant_configuration participant{1, 1, 1};
  EXPECT_EQ(hvn_get_participant_configuration(nullptr, 1, 2, &participant), HVN_ERROR_HANDLE_NULL);
  EXPECT_EQ(participant.input_sampling_rate, -1);
  EXPECT_EQ(participant.input_number_channels, -1);
  EXPECT_EQ(participant.type, 4);
  // A null output pointer still yields HVN_ERROR_HANDLE_NULL.
  EXPECT_EQ(hvn_get_participant_configuration(nullptr, 1, 2, nullptr), HVN_ERROR_HANDLE_NULL);

  EXPECT_THAT(sink.messages(HVN_LOG_ERROR),
              ElementsAre(null_handle_message, null_handle_message, null_handle_message,
                          null_handle_message, null_handle_message));
}
