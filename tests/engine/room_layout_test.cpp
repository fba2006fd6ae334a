/*
 * Tests halvorn_room_layout on its own, built from a name and a parsed JSON entry. closed_entry
 * supplies a complete closed room with three seats around the origin, and each test patches it.
 * The patches check how fields convert, what is logged and what state remains when a field is
 * absent or ill-typed, which heading each seat gets toward the centre point, and how get_seat
 * numbers seats past the listed ones. A fault while reading logs a message and ends the reading,
 * but the object keeps whatever was read before it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/halvorn_room_layout.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;

namespace {

// Seats sit at z -100, x 100 and x -100 around a centre at the origin; stacking is allowed, so no
// stackDelta is needed.
json closed_entry() {
  return json::parse(R"({"id":4,"desc":"four","allowParticipantStacking":true,"openRoom":false,
      "centerPoint":{"x":0,"y":0,"z":0},
      "seats":[{"x":0,"y":0,"z":-100},{"x":100,"y":0,"z":0},{"x":-100,"y":0,"z":0}]})");
}

// Only the centre point changes, so heading cases can vary it while the seats stay fixed.
halvorn_room_layout layout_centred_at(hvn_position centre) {
  json e = closed_entry();
  e["centerPoint"] = {{"x", centre.x}, {"y", centre.y}, {"z", centre.z}};
  return halvorn_room_layout("l", e);
}

}  // namespace

TEST(RoomLayoutTest, ReadsACompleteEntry) {
  log_capture sink;
  json e = closed_entry();
  // Two spellings of the mute control, a fractional gain, and a key that names no control.
  e["defaultStates"] = {{"hvn_control_mute_enable", 1}, {"HVN_CONTROL_MUTE_ENABLE", 0},
                        {"HVN_CONTROL_MASTER_GAIN", 150.9}, {"extra", true}};
  e["unknown"] = "ignored";
  const halvorn_room_layout layout("four", e);
  EXPECT_EQ(layout.name, "four");
  EXPECT_EQ(layout.id, 4);
  EXPECT_EQ(layout.desc, "four");
  EXPECT_FALSE(layout.openRoom);
  ASSERT_EQ(layout.seats.size(), 3u);
  EXPECT_EQ(layout.seats[2].id, 2);
  EXPECT_EQ(layout.seats[2].position.x, -100);
  // entry_json holds the entry as given, unknown keys included.
  EXPECT_EQ(layout.entry_json, e);
  // The upper-case name sorts first and wins; a fraction is truncated.
  EXPECT_EQ(layout.defaultStates.at(HVN_CONTROL_MUTE_ENABLE), 0);
  EXPECT_EQ(layout.defaultStates.at(HVN_CONTROL_MASTER_GAIN), 150);
  EXPECT_EQ(layout.defaultStates.size(), 2u);
  // A name that is no control: the converter's warning, then the error.
  EXPECT_THAT(sink.messages(), ElementsAre("extra is not a valid control.",
                                           "A Room in the Room Configuration file has an invalid "
                                           "default state of extra"));
}

TEST(RoomLayoutTest, IntegerFieldsFollowTheJsonConversions) {
  // id follows the JSON library's integer conversion: booleans give 1 or 0, fractions truncate
  // toward zero, and wide integers keep their low 32 bits. So 4294967297 = 2^32 + 1 gives 1, the
  // largest unsigned 64-bit value gives -1, and none of these log anything.
  const struct {
    json value;
    int expected;
  } cases[] = {{json(7), 7},        {json(-7), -7},         {json(true), 1},
               {json(false), 0},    {json(2.9), 2},         {json(-2.9), -2},
               {json(4294967297LL), 1},  // low 32 bits
               {json(18446744073709551615ULL), -1}};
  for (const auto& c : cases) {
    log_capture sink;
    json e = closed_entry();
    e["id"] = c.value;
    EXPECT_EQ(halvorn_room_layout("l", e).id, c.expected) << c.value;
    EXPECT_THAT(sink.messages(), IsEmpty());
  }
}

TEST(RoomLayoutTest, NumbersThatDoNotFitEndTheReading) {
  log_capture sink;
  json e = closed_entry();
  // An x of 1e300 ends the reading with a single error line; id, read earlier, keeps 4, and no
  // seats are read.
  e["centerPoint"]["x"] = 1e300;
  const halvorn_room_layout layout("l", e);
  EXPECT_EQ(layout.id, 4);
  EXPECT_TRUE(layout.seats.empty());
  ASSERT_EQ(sink.messages(HVN_LOG_ERROR).size(), 1u);
  EXPECT_THAT(sink.messages(HVN_LOG_ERROR)[0],
              ::testing::StartsWith("\n Failed to initialize room layout because: "));
}

TEST(RoomLayoutTest, FaultyEntriesLogAndKeepWhatWasRead) {
  const std::string failed = "\n Failed to initialize room layout because: ";
  // Rows show that stackDelta is needed only when stacking is off. A seat without all three
  // coordinates is skipped with a message while the others are read. An absent or mistyped field
  // ends reading with the JSON library's exception text after failed, leaving no seats.
  const struct {
    const char* what;
    const char* patch;  // merged into the complete entry; a null value removes the key
    std::vector<std::string> messages;
    size_t seats;
  } cases[] = {
      {"stacking allowed, no stackDelta", R"({"stackDelta":null})", {}, 3},
      {"stacking off, no stackDelta", R"({"allowParticipantStacking":false})",
       {"A Room in the Room Configuration file is missing its 'stackDelta' property",
        failed + "[json.exception.out_of_range.403] key 'stackDelta' not found."},
       0},
      {"centerPoint without z", R"({"centerPoint":{"z":null}})",
       {"A Room in the Room Configuration file is missing its 'x','y','z' for the "
        "'centerPoint' property",
        failed + "[json.exception.out_of_range.403] key 'z' not found."},
       0},
      {"bad seat skipped", R"({"seats":[{"x":1,"y":0},{"x":0,"y":0,"z":100}]})",
       {"A Seat in the Room Configuration file does not have all the 'x', 'y', and / or 'z' "
        "properties"},
       1},
      {"string desc required", R"({"desc":5})",
       {failed + "[json.exception.type_error.302] type must be string, but is number."}, 0},
      {"defaultStates not an object", R"({"defaultStates":[1]})",
       {failed + "[json.exception.type_error.302] type must be object, but is array."}, 0},
      {"default value not a number", R"({"defaultStates":{"HVN_CONTROL_MUTE_ENABLE":"on"}})",
       {failed + "[json.exception.type_error.302] type must be number, but is string."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json e = closed_entry();
    e.merge_patch(json::parse(c.patch));
    // The patch is applied before the capture starts, so only the constructor's lines are
    // compared.
    log_capture sink;
    const halvorn_room_layout layout("l", e);
    EXPECT_EQ(sink.messages(), c.messages);
    EXPECT_EQ(layout.seats.size(), c.seats);
  }
}

TEST(RoomLayoutTest, NullSeatsGiveNoSeats) {
  log_capture sink;
  json e = closed_entry();
  // A null seats value is accepted silently and gives an empty list.
  e["seats"] = nullptr;
  const halvorn_room_layout layout("l", e);
  EXPECT_TRUE(layout.seats.empty());
  EXPECT_THAT(sink.messages(), IsEmpty());
}

TEST(RoomLayoutTest, EntryWithoutDescKeepsDefaultsAndId) {
  log_capture sink;
  json e = closed_entry();
  // Without 'desc', reading stops after id and defaultStates, so seats stay empty.
  e.erase("desc");
  e["defaultStates"] = {{"HVN_CONTROL_MUTE_ENABLE", 1}};
  const halvorn_room_layout layout("l", e);
  EXPECT_EQ(layout.id, 4);
  EXPECT_EQ(layout.defaultStates.size(), 1u);
  EXPECT_TRUE(layout.seats.empty());
  EXPECT_TRUE(layout.openRoom);  // never read: an open room, which seats nobody
}

TEST(RoomLayoutTest, EntryThatIsNotAnObjectFailsEveryPresenceTest) {
  log_capture sink;
  // A plain number has none of the keys, so all six presence checks fire, id first and seats
  // sixth, before the failure line.
  const halvorn_room_layout layout("l", json(5));
  const auto errors = sink.messages(HVN_LOG_ERROR);
  ASSERT_EQ(errors.size(), 7u);  // six presence messages, then the failure line
  EXPECT_EQ(errors[0], "A Room in the Room Configuration file is missing its 'id' property");
  EXPECT_EQ(errors[5], "A Room in the Room Configuration file is missing its 'seats' property");
}

TEST(RoomLayoutTest, SeatHeadingsFaceTheCentre) {
  // Expected headings are whole degrees from seat toward centre, truncated. (30, 0, -100) gives
  // atan(30/100) = 16.7, so -16, and a centre 50 above a seat 100 away gives atan(50/100) = 26.6,
  // so 26. For (-10, 0, -100) the horizontal length is about 100.5, giving azimuth 5 and elevation
  // 26. Elevation is positive when the centre is above the seat.
  const struct {
    hvn_position centre, seat;
    int azimuth, elevation;
  } cases[] = {
      {{0, 0, 0}, {0, 0, -100}, 0, 0},   {{0, 0, 0}, {100, 0, 0}, -90, 0},
      {{0, 0, 0}, {-100, 0, 0}, 90, 0},  {{0, 0, 0}, {0, 0, 100}, 180, 0},
      {{0, 0, 0}, {30, 0, -100}, -16, 0}, {{0, 0, 0}, {0, -10, 0}, 0, 90},
      {{0, 0, 0}, {0, 10, 0}, 0, -90},   {{0, 0, 0}, {0, 0, 0}, 0, 0},
      {{0, 50, 0}, {0, 0, -100}, 0, 26}, {{0, 50, 0}, {100, 0, 0}, -90, 26},
      {{0, 50, 0}, {-10, 0, -100}, 5, 26},  // elevation against the horizontal length, not dx
      {{0, 50, 0}, {0, 0, 100}, 180, 26},  // the elevation keeps the sign of dy
      {{INT_MAX, 0, 0}, {INT_MIN, 0, 0}, 90, 0},  // far apart, no overflow
  };
  for (const auto& c : cases) {
    const halvorn_room_layout layout = layout_centred_at(c.centre);
    const hvn_heading h = layout.get_seat_heading(c.seat);
    EXPECT_EQ(h.azimuth_heading, c.azimuth) << c.seat.x << "," << c.seat.y << "," << c.seat.z;
    EXPECT_EQ(h.elevation_heading, c.elevation) << c.seat.x << "," << c.seat.y << "," << c.seat.z;
  }
}

TEST(RoomLayoutTest, StackedSeats) {
  json e = closed_entry();
  // raised has stacking off with stackDelta 10, and stacked has it on; both face a centre 50 above
  // the origin.
  e["allowParticipantStacking"] = false;
  e["stackDelta"] = 10;
  e["centerPoint"] = {{"x", 0}, {"y", 50}, {"z", 0}};
  const halvorn_room_layout raised("l", e);
  e["allowParticipantStacking"] = true;
  const halvorn_room_layout stacked("l", e);

  // Seats are numbered from 1: seat n uses listed seat (n - 1) % 3 on level (n - 1) / 3, raised by
  // level * stackDelta in z. So 5 gives the x 100 seat at z 0 + 10, and 7 gives the z -100 seat at
  // -100 + 20.
  const hvn_seat five = raised.get_seat(5);  // seat 2 on level 1
  EXPECT_EQ(five.id, 5);
  EXPECT_EQ(five.position.x, 100);
  EXPECT_EQ(five.position.z, 10);
  // The raised seat's heading is computed for its shifted position, so it differs from the listed
  // one.
  EXPECT_EQ(five.heading.azimuth_heading, raised.get_seat_heading({100, 0, 10}).azimuth_heading);
  EXPECT_NE(five.heading.azimuth_heading, raised.seats[1].heading.azimuth_heading);

  const hvn_seat seven = raised.get_seat(7);  // seat 1 on level 2
  EXPECT_EQ(seven.position.z, -100 + 20);

  // With stacking on, seat 5 shares the listed seat's position and heading.
  const hvn_seat stacked_five = stacked.get_seat(5);
  EXPECT_EQ(stacked_five.position.z, 0);
  EXPECT_EQ(stacked_five.heading.azimuth_heading, stacked.seats[1].heading.azimuth_heading);
  EXPECT_EQ(stacked_five.heading.elevation_heading, stacked.seats[1].heading.elevation_heading);

  // Numbers below 1 give a seat at the origin with heading 0 but keep the requested id.
  for (int n : {0, -3, INT_MIN}) {
    const hvn_seat s = raised.get_seat(n);
    EXPECT_EQ(s.id, n);
    EXPECT_EQ(s.position.x, 0);
    EXPECT_EQ(s.position.z, 0);
    EXPECT_EQ(s.heading.azimuth_heading, 0);
  }
  EXPECT_EQ(raised.get_seat(2).position.x, 100);
  EXPECT_EQ(raised.get_seat(INT_MAX).id, INT_MAX);  // z saturates instead of overflowing
}

TEST(RoomLayoutTest, LayoutWithoutSeatsSeatsAtTheOrigin) {
  // With no listed seats, any number gives a seat at the origin carrying the requested id.
  json e = closed_entry();
  e["seats"] = json::array();
  const halvorn_room_layout layout("l", e);
  const hvn_seat s = layout.get_seat(3);
  EXPECT_EQ(s.id, 3);
  EXPECT_EQ(s.position.x, 0);
  EXPECT_EQ(s.position.z, 0);
}
