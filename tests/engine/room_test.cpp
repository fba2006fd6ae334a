/*
 * Drives the library's room API through its C functions: joining and leaving, seats in open and
 * closed layouts, layout switches, participant states, events, directions between participants,
 * and audio in and out. Each test uses a fixture that writes the layout document above to a
 * temporary file, loads a library from it, creates room 1 and registers an event recorder that
 * writes every raised event into a journal as text. The small helpers wrap the getters so tests
 * can read values in one expression. Tests call journal_.take() to drop the events from setup, so
 * only the calls under test are compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/support/event_recorder.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Layouts by id: 1 open (the default, with a default state it must not
// apply on joining), 3 closed with three seats, 4 closed with four seats
// raised by 10 per stacking level, 5 closed without seats, 6 closed with a
// default state that a 16 kHz talker refuses, 7 closed with a default value
// out of range.
const char* const layouts = R"({"default":"open","room_list":{
  "open":{"id":1,"desc":"","allowParticipantStacking":true,"openRoom":true,
          "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":0}],
          "defaultStates":{"HVN_CONTROL_MASTER_GAIN":70}},
  "three":{"id":3,"desc":"","allowParticipantStacking":true,"openRoom":false,
           "centerPoint":{"x":0,"y":0,"z":0},
           "seats":[{"x":-100,"y":0,"z":0},{"x":0,"y":0,"z":-100},{"x":100,"y":0,"z":0}],
           "defaultStates":{"HVN_CONTROL_MASTER_GAIN":80}},
  "four":{"id":4,"desc":"","allowParticipantStacking":false,"stackDelta":10,"openRoom":false,
          "centerPoint":{"x":0,"y":50,"z":0},
          "seats":[{"x":-100,"y":0,"z":0},{"x":0,"y":0,"z":-100},{"x":100,"y":0,"z":0},
                   {"x":0,"y":0,"z":100}]},
  "seatless":{"id":5,"desc":"","allowParticipantStacking":true,"openRoom":false,
              "centerPoint":{"x":0,"y":0,"z":0},"seats":[]},
  "eq":{"id":6,"desc":"","allowParticipantStacking":true,"openRoom":false,
        "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":10},{"x":0,"y":0,"z":-10}],
        "defaultStates":{"HVN_CONTROL_AUTO_EQ_ENABLE":1,"HVN_CONTROL_SIDEBAR_ROOM":4}},
  "range":{"id":7,"desc":"","allowParticipantStacking":true,"openRoom":false,
           "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":10}],
           "defaultStates":{"HVN_CONTROL_MUTE_ENABLE":5}}}})";

// The first field is the sampling rate and the second is the channel count. At these rates one
// call carries 10 ms of audio: 480 frames at 48000 Hz and 160 frames at 16000 Hz, as the input
// test checks.
constexpr hvn_participant_configuration k48{48000, 1, HVN_PARTICIPANT_REGULAR};
// Layout 6's auto EQ default and the auto EQ control itself are refused for this configuration,
// which gives the refusal tests their failing participant.
constexpr hvn_participant_configuration k16{16000, 1, HVN_PARTICIPANT_REGULAR};

class RoomTest : public ::testing::Test {
 protected:
  // The initializers run in the order the fields are declared below. file_ must exist before lib_
  // reads its path, and lib_ must exist before its handle is taken.
  RoomTest() : file_(layouts), lib_(file_.path()), h(lib_.handle()) {}

  void SetUp() override {
    // A null handle means the library did not load the document. Asserting here ends the test
    // before any call uses it.
    ASSERT_NE(h, nullptr);
    // No layout is set, so room 1 starts in the document's default layout, the open one with id 1.
    ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
    // events_ is passed as its hvn_event_manager base. Each event it receives lands in journal_,
    // prefixed with "E:".
    ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&events_)),
              HVN_ERROR_NONE);
  }

  // The name is built from the id, so id 10 joins as "p10". A failed ASSERT here only returns from
  // this helper. The id is streamed into the message so the failing call can be found.
  void add(int id, hvn_participant_configuration c = k48) {
    ASSERT_EQ(hvn_add_participant(h, 1, id, ("p" + std::to_string(id)).c_str(), c),
              HVN_ERROR_NONE)
        << id;
  }
  void layout(int id) { ASSERT_EQ(hvn_set_room_layout(h, 1, id), HVN_ERROR_NONE) << id; }
  // This uses EXPECT, not ASSERT, because gtest's fatal assertions need a void function. On
  // failure it returns a zeroed seat.
  hvn_seat seat(int id) {
    hvn_seat s{};
    EXPECT_EQ(hvn_get_participant_seat(h, 1, id, &s), HVN_ERROR_NONE);
    return s;
  }
  int state(int id, hvn_audio_control control) {
    // -1 starts the value so that an unwritten result cannot pass for a real 0.
    int value = -1;
    EXPECT_EQ(hvn_get_participant_state(h, 1, id, control, &value), HVN_ERROR_NONE);
    return value;
  }
  int count() {
    int n = -1;
    EXPECT_EQ(hvn_get_participant_count(h, 1, &n), HVN_ERROR_NONE);
    return n;
  }
  struct spherical {
    int azimuth, elevation, distance;
  };
  // Gives the source as the listener hears it: the azimuth is measured from the listener's own
  // heading (see DirectionsFollowPositions).
  spherical heard(int listener, int source) {
    spherical s{};
    EXPECT_EQ(hvn_get_participant_spherical(h, 1, listener, source, &s.azimuth, &s.elevation,
                                            &s.distance),
              HVN_ERROR_NONE);
    return s;
  }

  temp_file file_;
  library lib_;
  hvn_handle h;
  event_recorder::journal journal_;
  // journal_ is declared first so that it is constructed before the recorder that writes into it.
  event_recorder events_{"E", journal_};
};

}  // namespace

TEST_F(RoomTest, ClosedRoomGivesTheSmallestFreeSeat) {
  layout(3);
  // Layout 3 has three seats, so the fourth joiner, 13, gets seat 4. That is seat 1 one stacking
  // level up, and with no stackDelta it has the same position as seat 1.
  for (int id : {10, 11, 12, 13}) add(id);
  const struct {
    int id, seat, x, z;
  } joined[] = {{10, 1, -100, 0}, {11, 2, 0, -100}, {12, 3, 100, 0}, {13, 4, -100, 0}};
  for (const auto& j : joined) {
    const hvn_seat s = seat(j.id);
    EXPECT_EQ(s.id, j.seat) << j.id;
    EXPECT_EQ(s.position.x, j.x) << j.id;
    EXPECT_EQ(s.position.z, j.z) << j.id;
  }
  EXPECT_EQ(seat(13).heading.azimuth_heading, 90);  // stacked on seat 1, facing the centre
  EXPECT_EQ(state(13, HVN_CONTROL_MASTER_GAIN), 80);  // the layout's default states

  // Removing 11 frees seat 2. The next joiner takes that seat, the smallest free one, rather than
  // seat 5.
  ASSERT_EQ(hvn_remove_participant(h, 1, 11), HVN_ERROR_NONE);
  add(14);
  EXPECT_EQ(seat(14).id, 2);
}

TEST_F(RoomTest, SeatRequestsStackUpPastTakenLevels) {
  // Layout 4 has four seats, so stacked seat numbers step by 4: seat 2 at level 1 is 6 and at
  // level 2 is 10. Each level moves z by the stackDelta of 10.
  layout(4);
  for (int id : {1, 2, 3, 4}) add(id);  // 1, 2, 3, 4 on seats 1 to 4; 2 is "A"
  // Clears the four join events and starts capturing INFO lines after the joins.
  journal_.take();
  log_capture log(HVN_LOG_INFO);

  const struct {
    int id, request, expected_seat, z;
  } moves[] = {
      {3, 2, 6, -90},    // seat 2 is taken: one level up, raised by 10
      {4, 2, 10, -80},   // two levels up
      {2, 2, 2, -100},   // already on seat 2: nothing changes
      {3, 2, 6, -90},    // on seat 2 at level 1: nothing changes
  };
  for (const auto& m : moves) {
    // Each request names a layout seat. The number that comes back can be a stacked one.
    ASSERT_EQ(hvn_set_participant_seat(h, 1, m.id, m.request), HVN_ERROR_NONE);
    const hvn_seat s = seat(m.id);
    EXPECT_EQ(s.id, m.expected_seat) << m.id;
    EXPECT_EQ(s.position.z, m.z) << m.id;
  }
  // A raised seat faces the centre from where it is.
  EXPECT_EQ(seat(2).heading.elevation_heading, 26);
  EXPECT_EQ(seat(4).heading.elevation_heading, 32);
  // The event carries the seat taken, the INFO line the seat asked for.
  EXPECT_THAT(journal_.take(),
              ElementsAre("E:set_participant_seat(1,3,6)", "E:set_participant_seat(1,4,10)",
                          "E:set_participant_seat(1,2,2)", "E:set_participant_seat(1,3,6)"));
  // Index 1 is the second INFO line, from participant 4's move. It names the requested seat 2, not
  // the seat 10 it got.
  EXPECT_EQ(log.messages(HVN_LOG_INFO)[1], "Participant 4 in room 1 has moved to seat 2");
}

TEST_F(RoomTest, SeatIndexOutsideTheLayoutIsRefusedBeforeTheLookup) {
  layout(4);
  add(1);
  // Participant 99 does not exist, yet it gets INVALID_VALUE, not INVALID_PARTICIPANT_ID, because
  // the index is checked first.
  for (int participant : {1, 99}) {
    // 5 is refused even though 6 and 10 were valid results above: a request must name a seat from
    // 1 to the layout's seat count.
    for (int index : {0, -1, 5}) {
      log_capture log;
      EXPECT_EQ(hvn_set_participant_seat(h, 1, participant, index), HVN_ERROR_INVALID_VALUE);
      EXPECT_THAT(log.messages(HVN_LOG_WARNING),
                  ElementsAre("seat index " + std::to_string(index) +
                              " does not exist in room layout 4."));
    }
  }
  // The refused requests left participant 1 on its seat.
  EXPECT_EQ(seat(1).id, 1);
}

TEST_F(RoomTest, OpenRoomJoinsAtTheOriginWithTheControlDefaults) {
  add(1);
  const hvn_seat s = seat(1);
  // In an open room a joiner has no seat number (-1) and stands at the origin facing azimuth and
  // elevation 0.
  EXPECT_EQ(s.id, -1);
  EXPECT_EQ(s.position.x | s.position.y | s.position.z, 0);
  EXPECT_EQ(s.heading.azimuth_heading | s.heading.elevation_heading, 0);
  // Gain is the control default of 100, not the open layout's 70: joining an open room does not
  // apply the layout's defaults.
  EXPECT_EQ(state(1, HVN_CONTROL_MASTER_GAIN), 100);

  ASSERT_EQ(hvn_set_participant_position(h, 1, 1, {5, 6, 7}, {-30, 10}), HVN_ERROR_NONE);
  hvn_position p{};
  hvn_heading hd{};
  ASSERT_EQ(hvn_get_participant_position(h, 1, 1, &p, &hd), HVN_ERROR_NONE);
  // 5 + 6 + 7 = 18.
  EXPECT_EQ(p.x + p.y + p.z, 18);
  EXPECT_EQ(hd.azimuth_heading, -30);
  EXPECT_EQ(hd.elevation_heading, 10);

  // The single seat of an open layout can be taken by number.
  ASSERT_EQ(hvn_set_participant_seat(h, 1, 1, 1), HVN_ERROR_NONE);
  EXPECT_EQ(seat(1).id, 1);
}

TEST_F(RoomTest, FreePositionOnlyInAnOpenRoom) {
  layout(3);
  add(1);
  // The room type is checked before the participant lookup, so the unknown id 99 gets the same
  // refusal and warning.
  for (int participant : {1, 99}) {
    log_capture log;
    EXPECT_EQ(hvn_set_participant_position(h, 1, participant, {1, 2, 3}, {0, 0}),
              HVN_ERROR_INVALID_CONTROL);
    EXPECT_THAT(log.messages(HVN_LOG_WARNING),
                ElementsAre("You can only use set_position for an open room. Change room 1 to an "
                            "open room layout to use set_position"));
  }
}

TEST_F(RoomTest, LayoutSwitchSeatsEveryoneAndAppliesDefaults) {
  add(1);
  add(2);
  ASSERT_EQ(hvn_set_participant_position(h, 1, 2, {30, 0, 40}, {0, 0}), HVN_ERROR_NONE);
  journal_.take();

  // Switching to the current id changes nothing: no defaults, no reseating. The journal below
  // still shows an event for it.
  layout(1);  // same id: nothing happens, no default states
  EXPECT_EQ(state(1, HVN_CONTROL_MASTER_GAIN), 100);
  EXPECT_EQ(seat(2).position.x, 30);

  layout(3);
  // The closed layout seats everyone in join order.
  EXPECT_EQ(seat(1).id, 1);
  EXPECT_EQ(seat(2).id, 2);
  EXPECT_EQ(seat(2).position.z, -100);
  EXPECT_EQ(state(2, HVN_CONTROL_MASTER_GAIN), 80);
  // Seat 1 is at x=-100 facing the centre, so +x. Seat 2 at z=-100 lies 100 ahead and 100 aside,
  // which is 45 degrees.
  EXPECT_EQ(heard(1, 2).azimuth, 45);  // seat 1 faces +x; seat 2 lies ahead and to the right

  // Back to the open layout: seat numbers are kept, its defaults applied.
  layout(1);
  EXPECT_EQ(seat(2).id, 2);
  EXPECT_EQ(state(1, HVN_CONTROL_MASTER_GAIN), 70);
  int id = 0;
  ASSERT_EQ(hvn_get_room_layout(h, 1, &id), HVN_ERROR_NONE);
  EXPECT_EQ(id, 1);
  EXPECT_THAT(journal_.take(), ElementsAre("E:set_room_layout(1,1)", "E:set_room_layout(1,3)",
                                           "E:set_room_layout(1,1)"));
}

// A default state that one participant refuses stops the switch before
// anything changes: layout, seats, controls and directions stay.
TEST_F(RoomTest, LayoutSwitchIsAllOrNothing) {
  // Participant 2 at 16 kHz refuses layout 6's auto EQ default. Layout 7's mute value of 5 is
  // refused as out of range for everyone.
  add(1, k48);
  add(2, k16);
  // From the origin facing azimuth 0, x=100 is heard at azimuth 90. That value must survive each
  // refused switch.
  ASSERT_EQ(hvn_set_participant_position(h, 1, 2, {100, 0, 0}, {0, 0}), HVN_ERROR_NONE);
  journal_.take();
  const struct {
    int layout;
    hvn_error_code code;
  } cases[] = {{6, HVN_ERROR_INVALID_CONTROL}, {7, HVN_ERROR_INVALID_VALUE}};
  for (const auto& c : cases) {
    EXPECT_EQ(hvn_set_room_layout(h, 1, c.layout), c.code) << c.layout;
    int id = 0;
    // The result code is not checked here; the id read back is.
    hvn_get_room_layout(h, 1, &id);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(seat(1).id, -1);
    EXPECT_EQ(seat(2).position.x, 100);
    EXPECT_EQ(state(1, HVN_CONTROL_AUTO_EQ_ENABLE), 0);
    EXPECT_EQ(state(1, HVN_CONTROL_SIDEBAR_ROOM), 0);
    EXPECT_EQ(heard(1, 2).azimuth, 90);
  }
  // Neither refused switch raised an event.
  EXPECT_THAT(journal_.take(), IsEmpty());
}

TEST_F(RoomTest, ClosedLayoutWithoutSeatsIsRefused) {
  add(1);
  log_capture log;
  EXPECT_EQ(hvn_set_room_layout(h, 1, 5), HVN_ERROR_INVALID_VALUE);
  EXPECT_THAT(log.messages(HVN_LOG_WARNING),
              ElementsAre("Room layout 5 is not an open room and has no seats, so it cannot seat "
                          "the participants of room 1"));
  EXPECT_EQ(seat(1).id, -1);

  // A document whose default layout is such a layout: nobody can join.
  temp_file seatless(R"({"default":"s","room_list":{"s":{"id":5,"desc":"",
      "allowParticipantStacking":true,"openRoom":false,"centerPoint":{"x":0,"y":0,"z":0},
      "seats":[]}}})");
  // A second library loads its own document. Its default layout is the seatless one, so room 1
  // there starts closed with no seats.
  library other(seatless.path());
  ASSERT_EQ(hvn_create_room(other.handle(), 1), HVN_ERROR_NONE);
  // Joining is refused because there is no seat to give. The count below shows the participant was
  // not kept.
  EXPECT_EQ(hvn_add_participant(other.handle(), 1, 1, "a", k48), HVN_ERROR_INVALID_VALUE);
  int n = -1;
  hvn_get_participant_count(other.handle(), 1, &n);
  EXPECT_EQ(n, 0);
}

// A default state refused while joining withdraws the newcomer: nobody keeps
// a half-linked participant, and the same id can join again.
TEST_F(RoomTest, RefusedDefaultStateOnJoiningWithdrawsTheParticipant) {
  layout(6);
  add(1, k48);
  journal_.take();
  // The 16 kHz joiner refuses the auto EQ default. It is removed again, with no event, and cannot
  // be found afterwards.
  EXPECT_EQ(hvn_add_participant(h, 1, 2, "low rate", k16), HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(count(), 1);
  EXPECT_THAT(journal_.take(), IsEmpty());
  int az, el, d;
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 1, 2, &az, &el, &d),
            HVN_ERROR_INVALID_PARTICIPANT_ID);

  // The same id now joins at 48 kHz and takes the second seat, at z=-10.
  add(2, k48);
  EXPECT_EQ(seat(2).id, 2);
  // Seat 1 at z=10 faces the centre, so -z, and seat 2 at z=-10 is straight ahead. The two seats
  // are 20 apart.
  EXPECT_EQ(heard(1, 2).azimuth, 0);  // seats facing each other across the centre
  EXPECT_EQ(heard(2, 1).distance, 20);
  // Both joined through the layout's default states, so both sit in
  // sidebar 4 and hear each other.
  std::vector<float> block(480, 0.25f), out(960);
  ASSERT_EQ(hvn_input_audio_float(h, 1, 2, block.data(), 480), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 1, out.data()), HVN_ERROR_NONE);
}

TEST_F(RoomTest, SetAllStatesStopsAtTheFirstRefusal) {
  add(1, k48);
  add(2, k16);
  add(3, k48);
  // Participants are set one by one. Participant 1 keeps its change and participant 3 is never
  // reached, so unlike a layout switch nothing is undone.
  EXPECT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_AUTO_EQ_ENABLE, 1),
            HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(state(1, HVN_CONTROL_AUTO_EQ_ENABLE), 1);
  EXPECT_EQ(state(2, HVN_CONTROL_AUTO_EQ_ENABLE), 0);
  EXPECT_EQ(state(3, HVN_CONTROL_AUTO_EQ_ENABLE), 0);
}

TEST_F(RoomTest, ParticipantIdsAreUniqueAndNamesReadBack) {
  add(1);
  EXPECT_EQ(hvn_add_participant(h, 1, 1, "again", k48), HVN_ERROR_INVALID_PARTICIPANT_ID);
  // The buffer needs room for the terminating NUL: "Grete" needs 6 bytes, so 8 is enough and 5 is
  // not.
  char name[8] = {};
  ASSERT_EQ(hvn_get_participant_name(h, 1, 1, name, 8), HVN_ERROR_NONE);
  EXPECT_STREQ(name, "p1");
  ASSERT_EQ(hvn_set_participant_name(h, 1, 1, "Grete"), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_get_participant_name(h, 1, 1, name, 8), HVN_ERROR_NONE);
  EXPECT_STREQ(name, "Grete");
  // A buffer that is too short is reported and left as an empty string, not truncated.
  EXPECT_EQ(hvn_get_participant_name(h, 1, 1, name, 5), HVN_ERROR_DATA_LENGTH);
  EXPECT_STREQ(name, "");
  hvn_participant_configuration c{};
  ASSERT_EQ(hvn_get_participant_configuration(h, 1, 1, &c), HVN_ERROR_NONE);
  EXPECT_EQ(c.input_sampling_rate, 48000);
  EXPECT_EQ(c.type, HVN_PARTICIPANT_REGULAR);
}

TEST_F(RoomTest, EveryChangeRaisesItsEvent) {
  journal_.take();
  add(1);
  // In the events, rates, channels, types and controls appear as numbers. This regular joiner is
  // recorded with type 1 and this listener-only one with type 3.
  ASSERT_EQ(hvn_add_participant(h, 1, 2, "Ida", {16000, 2, HVN_PARTICIPANT_LISTENER_ONLY}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_name(h, 1, 1, "Jon"), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_MASTER_GAIN, 40), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_DEVICE, 2), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_position(h, 1, 1, {1, 2, 3}, {4, 5}), HVN_ERROR_NONE);
  // In the open room, participant 2 takes the single seat by number.
  ASSERT_EQ(hvn_set_participant_seat(h, 1, 2, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_remove_participant(h, 1, 1), HVN_ERROR_NONE);
  EXPECT_THAT(journal_.take(),
              ElementsAre("E:add_participant(1,1,p1,48000,1,1)",
                          "E:add_participant(1,2,Ida,16000,2,3)", "E:set_name(1,1,Jon)",
                          "E:set_participant_state(1,1,12,40)",
                          "E:set_all_participants_state(1,10,2)",
                          "E:set_participant_position(1,1,1,2,3,4,5)",
                          "E:set_participant_seat(1,2,1)", "E:remove_participant(1,1)"));
  // Refusals raise nothing.
  EXPECT_EQ(hvn_remove_participant(h, 1, 1), HVN_ERROR_INVALID_PARTICIPANT_ID);
  // 101 is above the gain range. This refusal, like the removal of an id already gone, raises no
  // event.
  EXPECT_EQ(hvn_set_participant_state(h, 1, 2, HVN_CONTROL_MASTER_GAIN, 101),
            HVN_ERROR_INVALID_VALUE);
  EXPECT_THAT(journal_.take(), IsEmpty());
}

TEST_F(RoomTest, DirectionsFollowPositions) {
  add(1);
  add(2);
  add(3, {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY});
  ASSERT_EQ(hvn_set_participant_position(h, 1, 2, {100, 0, 0}, {0, 0}), HVN_ERROR_NONE);
  // Both face azimuth 0. Participant 2 at x=100 is heard on the right at distance 100, and
  // participant 1 is heard from 2 at -90.
  EXPECT_EQ(heard(1, 2).azimuth, 90);
  EXPECT_EQ(heard(1, 2).distance, 100);
  EXPECT_EQ(heard(2, 1).azimuth, -90);
  // The listener's heading turns what it hears; the source's does not.
  ASSERT_EQ(hvn_set_participant_position(h, 1, 1, {0, 0, 0}, {90, 0}), HVN_ERROR_NONE);
  EXPECT_EQ(heard(1, 2).azimuth, 0);
  EXPECT_EQ(heard(2, 1).azimuth, -90);
  ASSERT_EQ(hvn_set_participant_position(h, 1, 3, {0, 100, 1000}, {0, 0}), HVN_ERROR_NONE);
  // From 2 at (100,0,0), participant 3 lies at (-100,100,1000). The distance is sqrt(1020000),
  // about 1009.95, reported as 1009. The elevation is atan(100/1005), about 5.7, reported as 5.
  EXPECT_EQ(heard(2, 3).elevation, 5);
  EXPECT_EQ(heard(2, 3).distance, 1009);

  int az = 7, el = 7, d = 7;
  // A source-only participant cannot be a listener. The call is refused and all three outputs are
  // set to 0.
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 3, 1, &az, &el, &d), HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(az | el | d, 0);
  EXPECT_EQ(hvn_get_participant_spherical(h, 1, 1, 9, &az, &el, &d),
            HVN_ERROR_INVALID_PARTICIPANT_ID);
}

TEST_F(RoomTest, InputChecksFramesTypeAndMute) {
  add(1);
  add(2, {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY});
  add(3, {16000, 1, HVN_PARTICIPANT_REGULAR});
  std::vector<float> block(480, 0.1f), out(960);
  {
    log_capture log;
    // At 16 kHz each call must carry 160 frames, so 480 is refused and logged.
    EXPECT_EQ(hvn_input_audio_float(h, 1, 3, block.data(), 480), HVN_ERROR_DATA_LENGTH);
    EXPECT_THAT(log.messages(HVN_LOG_ERROR),
                ElementsAre("the number of input frames 480 does not match required number of "
                            "frames 160"));
  }
  EXPECT_EQ(hvn_input_audio_float(h, 1, 3, block.data(), 160), HVN_ERROR_NONE);
  // A listener-only participant cannot send audio.
  EXPECT_EQ(hvn_input_audio_float(h, 1, 2, block.data(), 480), HVN_ERROR_PARTICIPANT_TYPE);
  EXPECT_EQ(hvn_input_audio_float(h, 1, 1, nullptr, 480), HVN_ERROR_DATA_NULL);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 2, nullptr), HVN_ERROR_DATA_NULL);
  // Drops what was queued for listener 2, including participant 3's block.
  hvn_flush_data(h, 1, 2);

  ASSERT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_MUTE_ENABLE, 1), HVN_ERROR_NONE);
  // A muted participant's input is still accepted and its length still checked, but listener 2
  // gets nothing from it.
  EXPECT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 480), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 479), HVN_ERROR_DATA_LENGTH);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 2, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
}

TEST_F(RoomTest, SourceOnlyHasNoOutputAndItsFlushReachesEveryListener) {
  add(1, {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY});
  add(2);
  add(3);
  std::vector<float> block(480, 0.1f), out(960);
  // The type is refused before the buffer is looked at. Compare the listener-only case above,
  // where a null buffer gives DATA_NULL.
  EXPECT_EQ(hvn_output_audio_float(h, 1, 1, nullptr), HVN_ERROR_PARTICIPANT_TYPE);
  ASSERT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 480), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 480), HVN_ERROR_NONE);
  // A source's flush drops both of its queued blocks from the queues of both listeners.
  ASSERT_EQ(hvn_flush_data(h, 1, 1), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 2, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 3, out.data()), HVN_ERROR_NO_INPUT_AUDIO);

  // A listener's own flush drops what was queued for it only.
  ASSERT_EQ(hvn_input_audio_float(h, 1, 1, block.data(), 480), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_flush_data(h, 1, 2), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 2, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
  EXPECT_EQ(hvn_output_audio_float(h, 1, 3, out.data()), HVN_ERROR_NONE);
}

// A participant that leaves and joins again before a listener has pulled:
// the listener hears the new participant's audio only, from its new place.
TEST_F(RoomTest, RejoinedParticipantIsHeardOnItsOwn) {
  add(1);
  add(2);
  // Buffers hold one channel after the other: new_voice is 480 left samples followed by 480 right
  // samples.
  std::vector<float> old_voice(480, 0.5f), new_voice(960, 0.0f), out(960);
  ASSERT_EQ(hvn_set_participant_position(h, 1, 2, {-100, 0, 0}, {0, 0}), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_input_audio_float(h, 1, 2, old_voice.data(), 480), HVN_ERROR_NONE);
  // The old block, heard from the left at x=-100, is still queued for listener 1 when participant
  // 2 leaves.
  ASSERT_EQ(hvn_remove_participant(h, 1, 2), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, 1, 2, "back", {48000, 2, HVN_PARTICIPANT_REGULAR}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_participant_position(h, 1, 2, {100, 0, 0}, {0, 0}), HVN_ERROR_NONE);
  EXPECT_EQ(heard(1, 2).azimuth, 90);
  std::fill(new_voice.begin() + 480, new_voice.end(), 0.25f);  // right channel only
  ASSERT_EQ(hvn_input_audio_float(h, 1, 2, new_voice.data(), 480), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_output_audio_float(h, 1, 1, out.data()), HVN_ERROR_NONE);
  // The left half is silent, so the old block from the left was dropped. The right channel passes
  // 0.25 through unchanged.
  for (int i = 0; i < 480; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[479 + 480], 0.25f);
  // Only the new block was queued, so a second pull finds nothing.
  EXPECT_EQ(hvn_output_audio_float(h, 1, 1, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
}

TEST_F(RoomTest, DestroyingARoomRemovesItsParticipants) {
  for (int id = 1; id <= 5; ++id) add(id);
  ASSERT_EQ(hvn_destroy_room(h, 1), HVN_ERROR_NONE);
  // The room is created again with the same id, and the five participants are gone.
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  EXPECT_EQ(count(), 0);
}
