/*
 * Exercises the C interface of one library handle built from a two-layout configuration file. It
 * covers rooms, layouts, participant calls on rooms without participants, null result pointers,
 * heading checks, websocket calls without a server and event managers. Each check pairs a result
 * code with the log lines captured through log_capture. Where events matter, it also checks the
 * entries each event_recorder writes into a shared journal. Together these pin down the order of
 * validation, the failure values written to outputs, and who is notified of which change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/support/event_recorder.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Two layouts: "a" (id 1, the default) and "b" (id 2).
const char* const two_layouts =
    R"({"default":"a","room_list":{
      "a":{"id":1,"desc":"","allowParticipantStacking":true,"openRoom":true,
           "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":0}]},
      "b":{"id":2,"desc":"","allowParticipantStacking":true,"openRoom":false,
           "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":-100}]}}})";

// Gives each test a fresh handle, a fresh capture of log lines and an empty journal for its
// recorders.
class SoundManagerTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, which the list relies on: lib_ reads
  // file_.path() and h reads lib_.handle().
  SoundManagerTest() : file_(two_layouts), lib_(file_.path()), h(lib_.handle()) {}

  // The ASSERT stops a test before any call on a null handle; the capture is made only after the
  // handle exists.
  void SetUp() override {
    ASSERT_NE(h, nullptr);
    sink_ = std::make_unique<log_capture>(HVN_LOG_INFO);
  }

  temp_file file_;
  library lib_;
  hvn_handle h;
  std::unique_ptr<log_capture> sink_;
  event_recorder::journal journal;
};

}  // namespace

TEST_F(SoundManagerTest, CreateCountAndDestroyRooms) {
  int count = -1;
  // Zero and negative ids are accepted like any other.
  for (int id : {1, 0, -3}) EXPECT_EQ(hvn_create_room(h, id), HVN_ERROR_NONE) << id;
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(sink_->messages(HVN_LOG_INFO),
              ElementsAre("A new room with id 1 was created", "A new room with id 0 was created",
                          "A new room with id -3 was created"));

  sink_->clear();
  // A duplicate create and a destroy of a missing room both answer INVALID_ROOM_ID and leave the
  // count at 3.
  EXPECT_EQ(hvn_create_room(h, 1), HVN_ERROR_INVALID_ROOM_ID);
  EXPECT_EQ(hvn_destroy_room(h, 9), HVN_ERROR_INVALID_ROOM_ID);
  EXPECT_THAT(sink_->messages(), ElementsAre("Room 1 already exists", "Room 9 does not exist."));
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 3);

  sink_->clear();
  EXPECT_EQ(hvn_destroy_room(h, 0), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_destroy_room(h, 0), HVN_ERROR_INVALID_ROOM_ID);
  EXPECT_EQ(hvn_create_room(h, 0), HVN_ERROR_NONE);  // the id is free again
  EXPECT_THAT(sink_->messages(HVN_LOG_INFO),
              ElementsAre("Room 0 was destroyed", "A new room with id 0 was created"));
}

TEST_F(SoundManagerTest, ManyRoomsGrowTheMapPastItsReserve) {
  // Ids 0, 7919, …, up to 499 × 7919 = 3951581, 500 of them. The last still answers with default
  // layout 1.
  for (int id = 0; id < 500; ++id) ASSERT_EQ(hvn_create_room(h, id * 7919), HVN_ERROR_NONE);
  int count = 0;
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 500);
  int layout = 0;
  EXPECT_EQ(hvn_get_room_layout(h, 499 * 7919, &layout), HVN_ERROR_NONE);
  EXPECT_EQ(layout, 1);
}

TEST_F(SoundManagerTest, RoomCountPointerIsTested) {
  EXPECT_EQ(hvn_get_room_count(h, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_THAT(sink_->messages(HVN_LOG_ERROR),
              ElementsAre("Your room_count pointer is null. Please initialize room_count before "
                          "passing to hvn_get_room_count."));
}

TEST_F(SoundManagerTest, RoomLayouts) {
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  int layout = -1;
  EXPECT_EQ(hvn_get_room_layout(h, 1, &layout), HVN_ERROR_NONE);
  EXPECT_EQ(layout, 1);  // the default layout
  // A null layout pointer gives DATA_NULL.
  EXPECT_EQ(hvn_get_room_layout(h, 1, nullptr), HVN_ERROR_DATA_NULL);
  // A missing room gives INVALID_ROOM_ID and writes 0 into layout, replacing the 1 read before.
  EXPECT_EQ(hvn_get_room_layout(h, 5, &layout), HVN_ERROR_INVALID_ROOM_ID);
  EXPECT_EQ(layout, 0);

  sink_->clear();
  EXPECT_EQ(hvn_set_room_layout(h, 5, 9), HVN_ERROR_INVALID_ROOM_ID);  // the room is tested first
  // Room 1 exists, but the file defines only layouts 1 and 2.
  EXPECT_EQ(hvn_set_room_layout(h, 1, 9), HVN_ERROR_INVALID_VALUE);
  EXPECT_THAT(sink_->messages(),
              ElementsAre("Room 5 does not exist.", "Room layout id 9 does not exist."));

  sink_->clear();
  EXPECT_EQ(hvn_set_room_layout(h, 1, 2), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_get_room_layout(h, 1, &layout), HVN_ERROR_NONE);
  EXPECT_EQ(layout, 2);
  EXPECT_THAT(sink_->messages(HVN_LOG_INFO), ElementsAre("Room 1 has changed to layout 2"));

  ASSERT_EQ(hvn_create_room(h, 2), HVN_ERROR_NONE);  // new rooms still start with the default
  EXPECT_EQ(hvn_get_room_layout(h, 2, &layout), HVN_ERROR_NONE);
  EXPECT_EQ(layout, 1);
}

TEST_F(SoundManagerTest, EventsInRegistrationOrderBeforeTheInfoLine) {
  event_recorder a("A", journal), b("B", journal);
  size_t lines_at_event = 0;
  // Runs on each of A's calls. After create_room it holds the INFO count seen during A's last
  // call, which must still be 0, so the info line is logged only after every manager has heard the
  // event.
  a.on_event = [&] { lines_at_event = sink_->messages(HVN_LOG_INFO).size(); };
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&a)), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&b)), HVN_ERROR_NONE);
  // A registered a second time is called a second time, after B.
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&a)), HVN_ERROR_NONE);

  ASSERT_EQ(hvn_create_room(h, 4), HVN_ERROR_NONE);
  EXPECT_EQ(lines_at_event, 0u);
  ASSERT_EQ(hvn_set_room_layout(h, 4, 2), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_all_participants_state(h, 4, HVN_CONTROL_MASTER_GAIN, 150), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_destroy_room(h, 4), HVN_ERROR_NONE);
  // Every event reaches the managers in registration order A, B, A. HVN_CONTROL_MASTER_GAIN is
  // recorded by its numeric value 12.
  EXPECT_THAT(journal.take(),
              ElementsAre("A:create_room(4)", "B:create_room(4)", "A:create_room(4)",
                          "A:set_room_layout(4,2)", "B:set_room_layout(4,2)",
                          "A:set_room_layout(4,2)", "A:set_all_participants_state(4,12,150)",
                          "B:set_all_participants_state(4,12,150)",
                          "A:set_all_participants_state(4,12,150)", "A:destroy_room(4)",
                          "B:destroy_room(4)", "A:destroy_room(4)"));
  EXPECT_THAT(sink_->messages(HVN_LOG_INFO),
              ElementsAre("A new room with id 4 was created", "Room 4 has changed to layout 2",
                          "Set all participant's HVN_CONTROL_MASTER_GAIN in room 4 to 150",
                          "Room 4 was destroyed"));
}

TEST_F(SoundManagerTest, SetAllStateOnAnEmptyRoomTakesAnyControl) {
  event_recorder a("A", journal);
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&a)), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  sink_->clear();
  journal.take();
  // Control 99 is out of range: a message names it, yet the call on the empty room succeeds and
  // notifies. Its INFO line then prints an empty control name, hence the double space.
  EXPECT_EQ(hvn_set_all_participants_state(h, 1, static_cast<hvn_audio_control>(99), -5),
            HVN_ERROR_NONE);
  EXPECT_THAT(journal.take(), ElementsAre("A:set_all_participants_state(1,99,-5)"));
  EXPECT_THAT(sink_->messages(), ElementsAre("State 99 is not valid, must be between 1 and 14.",
                                             "Set all participant's  in room 1 to -5"));
}

// Every refused change: its code, and no event and no INFO line.
TEST_F(SoundManagerTest, FailedChangesNotifyNobody) {
  event_recorder a("A", journal);
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&a)), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  const hvn_participant_configuration participant{48000, 1, HVN_PARTICIPANT_REGULAR};
  ASSERT_EQ(hvn_add_participant(h, 1, 9, "present", participant), HVN_ERROR_NONE);
  journal.take();
  sink_->clear();
  // Each case pairs a call that must be refused with the code it must return; the room and
  // participant 9 above make the existing cases refusable.
  const struct {
    const char* what;
    std::function<hvn_error_code()> call;
    hvn_error_code code;
  } cases[] = {
      {"create existing", [&] { return hvn_create_room(h, 1); }, HVN_ERROR_INVALID_ROOM_ID},
      {"destroy missing", [&] { return hvn_destroy_room(h, 2); }, HVN_ERROR_INVALID_ROOM_ID},
      {"layout of missing room", [&] { return hvn_set_room_layout(h, 2, 2); },
       HVN_ERROR_INVALID_ROOM_ID},
      {"missing layout", [&] { return hvn_set_room_layout(h, 1, 3); }, HVN_ERROR_INVALID_VALUE},
      {"add to missing room", [&] { return hvn_add_participant(h, 2, 1, "n", participant); },
       HVN_ERROR_INVALID_ROOM_ID},
      {"add existing", [&] { return hvn_add_participant(h, 1, 9, nullptr, participant); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
      {"add refused", [&] { return hvn_add_participant(h, 1, 1, "n", {48000, 3, 1}); },
       HVN_ERROR_NUM_CHANNELS},
      {"remove", [&] { return hvn_remove_participant(h, 1, 1); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
      {"seat", [&] { return hvn_set_participant_seat(h, 1, 1, 1); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
      {"position", [&] { return hvn_set_participant_position(h, 1, 1, {1, 2, 3}, {180, -90}); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
      {"heading", [&] { return hvn_set_participant_position(h, 1, 1, {1, 2, 3}, {181, 0}); },
       HVN_ERROR_INVALID_HEADING},
      {"state", [&] { return hvn_set_participant_state(h, 1, 1, HVN_CONTROL_MUTE_ENABLE, 1); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
      {"all states of missing room",
       [&] { return hvn_set_all_participants_state(h, 2, HVN_CONTROL_MUTE_ENABLE, 1); },
       HVN_ERROR_INVALID_ROOM_ID},
      {"name", [&] { return hvn_set_participant_name(h, 1, 1, nullptr); },
       HVN_ERROR_INVALID_PARTICIPANT_ID},
  };
  // journal.take() both checks that the case raised no event and clears the journal for the next
  // one.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_THAT(journal.take(), IsEmpty()) << c.what;
  }
  EXPECT_THAT(sink_->messages(HVN_LOG_INFO), IsEmpty());
}

// Room 77 does not exist. In-range headings therefore reach the room check and answer
// INVALID_ROOM_ID, while out-of-range ones are refused first. The cases at ±180 and ±90 show that
// the bounds are inclusive.
TEST_F(SoundManagerTest, HeadingIsTestedBeforeTheRoom) {
  const struct {
    hvn_heading heading;
    hvn_error_code code;
  } cases[] = {
      {{181, 0}, HVN_ERROR_INVALID_HEADING},   {{-181, 0}, HVN_ERROR_INVALID_HEADING},
      {{0, 91}, HVN_ERROR_INVALID_HEADING},    {{0, -91}, HVN_ERROR_INVALID_HEADING},
      {{180, 90}, HVN_ERROR_INVALID_ROOM_ID},  {{-180, -90}, HVN_ERROR_INVALID_ROOM_ID},
  };
  for (const auto& c : cases) {
    sink_->clear();
    EXPECT_EQ(hvn_set_participant_position(h, 77, 1, {0, 0, 0}, c.heading), c.code);
    if (c.code == HVN_ERROR_INVALID_HEADING) {
      EXPECT_THAT(sink_->messages(HVN_LOG_WARNING),
                  ElementsAre("You provided {" + std::to_string(c.heading.azimuth_heading) + ", " +
                              std::to_string(c.heading.elevation_heading) +
                              "} but your heading must have an azimuth between -180 and 180 and "
                              "an elevation between -90 and 90"));
    }
  }
}

// What participant calls answer while rooms hold no participants: the room
// is looked up first, then the participant, and getters write their
// failure values.
TEST_F(SoundManagerTest, ParticipantCallsOnRoomsWithoutParticipants) {
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  int16_t shorts[960] = {};
  float floats[960] = {};
  double doubles[960] = {};
  // Room 1 exists without participant 5, so each call names the participant. Room 2 does not
  // exist, so the same calls name the room instead.
  for (int room : {1, 2}) {
    const hvn_error_code expected = room == 1 ? HVN_ERROR_INVALID_PARTICIPANT_ID
                                              : HVN_ERROR_INVALID_ROOM_ID;
    const std::string message = room == 1 ? "The participant id 5 is not in room 1"
                                          : "Room 2 does not exist.";
    const struct {
      const char* what;
      std::function<hvn_error_code()> call;
    } calls[] = {
        {"remove", [&] { return hvn_remove_participant(h, room, 5); }},
        {"input short", [&] { return hvn_input_audio_short(h, room, 5, shorts, 480); }},
        {"input float", [&] { return hvn_input_audio_float(h, room, 5, floats, 480); }},
        {"input double", [&] { return hvn_input_audio_double(h, room, 5, doubles, 480); }},
        {"output short", [&] { return hvn_output_audio_short(h, room, 5, shorts); }},
        {"output float", [&] { return hvn_output_audio_float(h, room, 5, floats); }},
        {"output double", [&] { return hvn_output_audio_double(h, room, 5, doubles); }},
        {"flush", [&] { return hvn_flush_data(h, room, 5); }},
        {"state", [&] { return hvn_set_participant_state(h, room, 5, HVN_CONTROL_DEVICE, 2); }},
        {"seat", [&] { return hvn_set_participant_seat(h, room, 5, 1); }},
    };
    for (const auto& c : calls) {
      sink_->clear();
      EXPECT_EQ(c.call(), expected) << c.what << " in room " << room;
      // Every call logs exactly one WARNING line for its failure.
      EXPECT_THAT(sink_->messages(HVN_LOG_WARNING), ElementsAre(message)) << c.what;
    }

    int value = 7;
    EXPECT_EQ(hvn_get_participant_state(h, room, 5, HVN_CONTROL_MUTE_ENABLE, &value), expected);
    // The state is overwritten with 0 on failure.
    EXPECT_EQ(value, 0);
    // The seat starts from nonzero values, so a zero sum shows that the failure wrote over them.
    hvn_seat seat{3, {4, 5, 6}, {7, 8}};
    EXPECT_EQ(hvn_get_participant_seat(h, room, 5, &seat), expected);
    EXPECT_EQ(seat.id + seat.position.x + seat.position.y + seat.position.z +
                  seat.heading.azimuth_heading + seat.heading.elevation_heading,
              0);
    hvn_position position{1, 2, 3};
    hvn_heading heading{10, 20};
    EXPECT_EQ(hvn_get_participant_position(h, room, 5, &position, &heading), expected);
    EXPECT_EQ(position.x + position.y + position.z, 0);
    EXPECT_EQ(heading.azimuth_heading, 10);  // left as the caller filled it
    EXPECT_EQ(heading.elevation_heading, 20);
    hvn_participant_configuration configuration{48000, 2, 1};
    EXPECT_EQ(hvn_get_participant_configuration(h, room, 5, &configuration), expected);
    // Configuration failure values are -1 for rate and channels and 4 for type, replacing 48000, 2
    // and 1.
    EXPECT_EQ(configuration.input_sampling_rate, -1);
    EXPECT_EQ(configuration.input_number_channels, -1);
    EXPECT_EQ(configuration.type, 4);
    char name[4] = "abc";
    EXPECT_EQ(hvn_get_participant_name(h, room, 5, name, 4), expected);
    // The name becomes an empty string when the buffer has room for it.
    EXPECT_STREQ(name, "");
    char untouched[1] = {'z'};
    EXPECT_EQ(hvn_get_participant_name(h, room, 5, untouched, 0), expected);
    EXPECT_EQ(untouched[0], 'z');  // no room in a buffer of length 0
    int azimuth = 1, elevation = 1, distance = 1;
    EXPECT_EQ(hvn_get_participant_spherical(h, room, 5, 6, &azimuth, &elevation, &distance),
              expected);
    // All three outputs start at 1 and end at 0.
    EXPECT_EQ(azimuth + elevation + distance, 0);
  }
  int count = -1;
  EXPECT_EQ(hvn_get_participant_count(h, 1, &count), HVN_ERROR_NONE);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(hvn_get_participant_count(h, 2, &count), HVN_ERROR_INVALID_ROOM_ID);
  // The count is written as 0 both on success for the empty room and on the missing room.
  EXPECT_EQ(count, 0);
}

// Room 1 exists without participant 5, yet each null result pointer answers DATA_NULL, so pointers
// are tested before the participant lookup.
TEST_F(SoundManagerTest, ResultPointerTests) {
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  int v = 0;
  hvn_position p{};
  hvn_heading hd{};
  sink_->clear();
  // Without a message.
  EXPECT_EQ(hvn_get_participant_seat(h, 1, 5, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_position(h, 1, 5, nullptr, &hd), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_position(h, 1, 5, &p, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_state(h, 1, 5, HVN_CONTROL_MUTE_ENABLE, nullptr),
            HVN_ERROR_DATA_NULL);
  // Two spherical calls with a different output left null, so more than one pointer is tested.
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 5, 6, &v, &v, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 5, 6, nullptr, &v, &v), HVN_ERROR_DATA_NULL);
  EXPECT_THAT(sink_->messages(), IsEmpty());
  // With one.
  EXPECT_EQ(hvn_get_participant_count(h, 1, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_configuration(h, 1, 5, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_get_participant_name(h, 1, 5, nullptr, 10), HVN_ERROR_DATA_NULL);
  // These four refusals each log one ERROR line, unlike the silent group above.
  EXPECT_EQ(hvn_add_event_manager(h, nullptr), HVN_ERROR_DATA_NULL);
  EXPECT_THAT(sink_->messages(HVN_LOG_ERROR),
              ElementsAre("Your participant_count variable was NULL",
                          "Your config variable was NULL",
                          "Your value point is null. Please initialize the char array before "
                          "passing to hvn_get_participant_name.",
                          "The event manager provided was NULL"));
}

TEST_F(SoundManagerTest, SphericalQueryRefusesEqualIdsBeforePointers) {
  // Room 1 was never created, yet equal ids are refused first, before the room and before the null
  // pointers.
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 3, 3, nullptr, nullptr, nullptr),
            HVN_ERROR_INVALID_PARTICIPANT_ID);
  EXPECT_THAT(sink_->messages(HVN_LOG_WARNING),
              ElementsAre("You must use a different listener_id and source_id for "
                          "hvn_get_participant_spherical"));
}

TEST_F(SoundManagerTest, WebsocketCallsWithoutAServer) {
  // Enabling, disabling and sending are each refused with INVALID_CONTROL, and each logs the same
  // ERROR line.
  EXPECT_EQ(hvn_enable_websockets(h, true), HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(hvn_enable_websockets(h, false), HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(hvn_send_custom_websocket_event(h, 1, "hello"), HVN_ERROR_INVALID_CONTROL);
  const std::string refusal =
      "You cannot use the websocket server as you did not initialize it properly.";
  EXPECT_THAT(sink_->messages(HVN_LOG_ERROR), ElementsAre(refusal, refusal, refusal));
}

TEST(SoundManagerConstructionTest, WithoutAWebsocketServerTheHandleStillWorks) {
  log_capture sink(HVN_LOG_WARNING);
  // Built with a null argument, the handle still works and its result is NONE; only a warning
  // about the websocket calls is logged.
  library lib(nullptr);
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
              ::testing::Contains("The library will work properly except hvn_enable_websockets "
                                  "and hvn_send_custom_websocket_event"));
}

// A throwing event manager is logged; the others are still called and the
// change still succeeds.
TEST_F(SoundManagerTest, ThrowingEventManagersDoNotStopTheOthers) {
  // Three kinds of throw. A std::runtime_error is logged with its message and std::bad_alloc with
  // its what() text. The int has no text and is logged without a colon.
  event_recorder std_thrower("T", journal), other_thrower("U", journal), last("L", journal);
  std_thrower.on_event = [] { throw std::runtime_error("listener broke"); };
  other_thrower.on_event = [] { throw 42; };
  last.on_event = [] { throw std::bad_alloc(); };
  for (event_recorder* m : {&std_thrower, &other_thrower, &last})
    ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(m)), HVN_ERROR_NONE);
  event_recorder fine("F", journal);
  // F, registered last, must still hear the event after all three throwers.
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&fine)), HVN_ERROR_NONE);

  EXPECT_EQ(hvn_create_room(h, 3), HVN_ERROR_NONE);
  EXPECT_THAT(journal.take(), ElementsAre("T:create_room(3)", "U:create_room(3)",
                                          "L:create_room(3)", "F:create_room(3)"));
  EXPECT_THAT(sink_->messages(HVN_LOG_ERROR),
              ElementsAre("An event manager failed in create_room_event: listener broke",
                          "An event manager failed in create_room_event",
                          "An event manager failed in create_room_event: std::bad_alloc"));
  int count = 0;
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  // The room was still created despite the throwing managers.
  EXPECT_EQ(count, 1);
}

// Registering from inside an event neither deadlocks nor changes the walk
// in progress: the new manager hears only later events.
TEST_F(SoundManagerTest, RegisteringFromInsideAnEvent) {
  event_recorder outer("O", journal), inner("I", journal);
  bool registered = false;
  // The flag makes outer register inner only once, during the first event.
  outer.on_event = [&] {
    if (!registered) {
      registered = true;
      EXPECT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&inner)),
                HVN_ERROR_NONE);
    }
  };
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&outer)), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_create_room(h, 2), HVN_ERROR_NONE);
  // Inner, added during create_room(1), does not hear that event, only create_room(2). The walk in
  // progress keeps the list it began with.
  EXPECT_THAT(journal.take(),
              ElementsAre("O:create_room(1)", "O:create_room(2)", "I:create_room(2)"));
}
