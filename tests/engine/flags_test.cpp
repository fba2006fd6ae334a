/*
 * Tests halvorn_flags on its own, without a library handle. It covers the defaults of a new
 * object, the accepted range and refusal text of each of the fourteen numbered controls, how the
 * name is stored and when get_name refuses a buffer, and the seat setters. Refusals arrive as
 * halvorn_exception; expect_refusal catches one and returns it so its code and text can be
 * compared. The ranges test also checks that each refusal logs its text once as a WARNING and
 * leaves the stored value unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_flags.h"
#include "engine/support/log_capture.h"

namespace {

// Casts a raw int to hvn_audio_control, so that values outside the list, such as 0, 15 and -1, can
// be passed.
hvn_audio_control ctl(int c) { return static_cast<hvn_audio_control>(c); }

// Runs f, expecting a halvorn_exception; returns it.
template <typename F>
halvorn_exception expect_refusal(F&& f) {
  try {
    f();
  } catch (const halvorn_exception& e) {
    return e;
  }
  // f returned normally, so the test fails here. The exception returned carries HVN_ERROR_NONE and
  // the text "none", so the caller's own checks on code and text fail as well.
  ADD_FAILURE() << "no refusal";
  return halvorn_exception(HVN_LOG_VERBOSE, HVN_ERROR_NONE, "none");
}

}  // namespace

TEST(FlagsTest, NewObjectHoldsTheDefaults) {
  halvorn_flags flags;
  // Indexed by control number, with slot 0 unused. Control 7 starts at 6, 8 at 300, 9 and 10 at 1,
  // 11 at 15 and 12 at 100; the rest start at 0.
  const int expected[15] = {0, 0, 0, 0, 0, 0, 0, 6, 300, 1, 1, 15, 100, 0, 0};
  for (int c = 1; c <= 14; ++c) EXPECT_EQ(flags.get_state(ctl(c)), expected[c]) << "control " << c;
  // The buffer starts non-empty, so the empty default name must really be written, and length 1
  // leaves room for the terminating zero alone.
  char name[4] = "xyz";
  flags.get_name(name, 1);
  EXPECT_STREQ(name, "");
  const hvn_seat seat = flags.get_seat();
  EXPECT_EQ(seat.id, -1);
  // An OR of ints is zero only when every component is zero.
  EXPECT_EQ(seat.position.x | seat.position.y | seat.position.z, 0);
  EXPECT_EQ(seat.heading.azimuth_heading | seat.heading.elevation_heading, 0);
}

TEST(FlagsTest, RangesAndRefusalTexts) {
  // Each control lists its boundary values as accepted and the values just past them as refused.
  // Control 8 has no upper bound, so INT_MAX is accepted and INT_MIN refused. Control 10 takes
  // only 1 or 2.
  const struct {
    int control;
    std::vector<int> accepted;
    std::vector<int> refused;
    const char* text;
  } cases[] = {
      {1, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for stereo bypass control"},
      {2, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for mute control"},
      {3, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for noise cancellation control"},
      {4, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for automatic gain control"},
      {5, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for auto EQ control"},
      {6, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for 3d mixing control"},
      {7, {0, 40}, {-1, 41}, "You must use a value of between 0 and 40 dB for distance attenuation"},
      {8, {0, INT_MAX}, {-1, INT_MIN}, "You must use a value of 0 or greater for max distance"},
      {9, {0, 1}, {-1, 2}, "You must use a value of either 0 or 1 for reverb control"},
      {10, {1, 2}, {0, 3}, "You must use a valid hvn_device_types value to change the device"},
      {11, {0, 89}, {-1, 90}, "You must use a value of between 0 and 89 for half span angle control"},
      {12, {0, 100}, {-1, 101}, "You must use a value of between 0 and 100 for master gain control"},
      {13, {0, 100}, {-1, 101}, "You must use a value of between 0 and 100 for whisper room control"},
      {14, {0, 100}, {-1, 101}, "You must use a value of between 0 and 100 for sidebar room control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    halvorn_flags flags;
    for (int v : c.accepted) {
      EXPECT_EQ(flags.set_state(ctl(c.control), v), HVN_ERROR_NONE);
      EXPECT_EQ(flags.get_state(ctl(c.control)), v);
    }
    // After the accepted writes this is the last accepted value, which every refusal must leave in
    // place.
    const int kept = flags.get_state(ctl(c.control));
    for (int v : c.refused) {
      // A new capture for each refusal, so ElementsAre sees only that refusal's one warning.
      log_capture log;
      const halvorn_exception e = expect_refusal([&] { flags.set_state(ctl(c.control), v); });
      EXPECT_EQ(e.error_code, HVN_ERROR_INVALID_VALUE);
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_THAT(log.messages(HVN_LOG_WARNING), ::testing::ElementsAre(c.text));
      EXPECT_EQ(flags.get_state(ctl(c.control)), kept) << "a refusal must change nothing";
    }
  }
}

// Covers all 101 master gain values, not only the range ends.
TEST(FlagsTest, EveryMasterGainReadsBackAsSet) {
  halvorn_flags flags;
  for (int v = 0; v <= 100; ++v) {
    flags.set_state(HVN_CONTROL_MASTER_GAIN, v);
    ASSERT_EQ(flags.get_state(HVN_CONTROL_MASTER_GAIN), v);
  }
}

// set_state and get_state refuse an unknown control with the same code but different texts.
TEST(FlagsTest, ControlsOutsideTheListAreRefusedWithTheirOwnTexts) {
  halvorn_flags flags;
  for (int c : {0, 15, -1}) {
    halvorn_exception set = expect_refusal([&] { flags.set_state(ctl(c), 0); });
    EXPECT_EQ(set.error_code, HVN_ERROR_INVALID_CONTROL);
    EXPECT_STREQ(set.what(), "You must use a valid control to edit from the hvn_audio_control list");
    halvorn_exception get = expect_refusal([&] { flags.get_state(ctl(c)); });
    EXPECT_EQ(get.error_code, HVN_ERROR_INVALID_CONTROL);
    EXPECT_STREQ(get.what(), "You did not input a valid control to edit");
  }
}

// get_name needs a length of at least the name's length plus one. The refusal names that minimum,
// so "abc" with 3 or with -1 asks for 4. A refused call leaves the buffer as it was.
TEST(FlagsTest, NameNeedsRoomForItsTerminatingZero) {
  const struct {
    const char* name;
    int length;
    bool accepted;
    const char* refusal;
  } cases[] = {
      {"abc", 3, false,
       "To use get name you must allocate a character buffer. For this participant the buffer "
       "must have at least 4 characters allocated"},
      {"abc", 4, true, nullptr},
      {"abc", 100, true, nullptr},
      {"", 0, false,
       "To use get name you must allocate a character buffer. For this participant the buffer "
       "must have at least 1 characters allocated"},
      {"", 1, true, nullptr},
      {"abc", -1, false,
       "To use get name you must allocate a character buffer. For this participant the buffer "
       "must have at least 4 characters allocated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(c.length));
    halvorn_flags flags;
    flags.set_name(c.name);
    char buffer[100] = "untouched";
    if (c.accepted) {
      EXPECT_EQ(flags.get_name(buffer, c.length), HVN_ERROR_NONE);
      EXPECT_STREQ(buffer, c.name);
    } else {
      halvorn_exception e = expect_refusal([&] { flags.get_name(buffer, c.length); });
      EXPECT_EQ(e.error_code, HVN_ERROR_DATA_LENGTH);
      EXPECT_STREQ(e.what(), c.refusal);
      EXPECT_STREQ(buffer, "untouched");
    }
  }
}

// set_name keeps its own copy, so a later change to the source does not show. A null name reads
// back as the empty string.
TEST(FlagsTest, NameIsCopiedAndNullReadsAsEmpty) {
  halvorn_flags flags;
  char source[] = "Ada";
  flags.set_name(source);
  source[0] = 'X';
  char buffer[8];
  flags.get_name(buffer, 8);
  EXPECT_STREQ(buffer, "Ada");
  flags.set_name(nullptr);
  flags.get_name(buffer, 8);
  EXPECT_STREQ(buffer, "");
}

// set_seat stores id, position and heading as given, even extremes such as -180 and 1000.
// set_position and set_heading each replace only their own part, keeping the id and the other
// part.
TEST(FlagsTest, SeatOperationsReplaceTheirPartOnly) {
  halvorn_flags flags;
  const hvn_seat stacked{7, {-3, 4, 1000}, {-180, 90}};
  flags.set_seat(stacked);
  hvn_seat s = flags.get_seat();
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.position.z, 1000);
  EXPECT_EQ(s.heading.azimuth_heading, -180);

  flags.set_position({1, 2, 3});
  s = flags.get_seat();
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.position.x, 1);
  EXPECT_EQ(s.heading.elevation_heading, 90);

  flags.set_heading({45, -10});
  s = flags.get_seat();
  EXPECT_EQ(s.position.y, 2);
  EXPECT_EQ(s.heading.azimuth_heading, 45);
  EXPECT_EQ(s.heading.elevation_heading, -10);
}

// check_state runs set_state's checks but stores nothing: 40 passes, yet master gain stays at its
// default of 100.
TEST(FlagsTest, CheckStateRefusesAsSetStateButStoresNothing) {
  halvorn_flags flags;
  EXPECT_NO_THROW(flags.check_state(HVN_CONTROL_MASTER_GAIN, 40));
  EXPECT_EQ(flags.get_state(HVN_CONTROL_MASTER_GAIN), 100);
  EXPECT_EQ(expect_refusal([&] { flags.check_state(HVN_CONTROL_MUTE_ENABLE, 5); }).error_code,
            HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(expect_refusal([&] { flags.check_state(ctl(0), 0); }).error_code,
            HVN_ERROR_INVALID_CONTROL);
}
