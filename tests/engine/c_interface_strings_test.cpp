/*
 * Tests the conversions between the library's enumerations and text: the version string, control
 * names in both directions, participant values parsed from text, and error code names. Every
 * refused input must return a fixed sentinel and log exactly one warning with a fixed wording.
 * Accepted input must log nothing. Each case gets its own log_capture so its messages hold only
 * that case's output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The version text is compared exactly, including its leading "v".
TEST(StringConversionTest, VersionText) { EXPECT_STREQ(hvn_get_version(), "v1.0.10"); }

TEST(StringConversionTest, ControlNamesRoundTrip) {
  // Index value - 1 holds the name of control value, so the order must follow the enumeration from
  // 1 to 14.
  const char* names[] = {
      "HVN_CONTROL_STEREO_BYPASS_ENABLE",    "HVN_CONTROL_MUTE_ENABLE",
      "HVN_CONTROL_ANC_ENABLE",              "HVN_CONTROL_AGC_ENABLE",
      "HVN_CONTROL_AUTO_EQ_ENABLE",          "HVN_CONTROL_MIXING_3D_ENABLE",
      "HVN_CONTROL_MIXING_3D_ATTENUATION",   "HVN_CONTROL_MIXING_3D_MAX_DISTANCE",
      "HVN_CONTROL_MIXING_3D_REVERB_ENABLE", "HVN_CONTROL_DEVICE",
      "HVN_CONTROL_HALF_SPAN_ANGLE",         "HVN_CONTROL_MASTER_GAIN",
      "HVN_CONTROL_WHISPER_ROOM",            "HVN_CONTROL_SIDEBAR_ROOM"};
  // Captures every level, so a clean round trip must leave it empty.
  log_capture sink;
  for (int value = 1; value <= 14; ++value) {
    const char* name = names[value - 1];
    EXPECT_STREQ(hvn_audio_control_to_string(static_cast<hvn_audio_control>(value)), name);
    EXPECT_EQ(hvn_string_to_audio_control(name), value) << name;
  }
  EXPECT_THAT(sink.messages(), IsEmpty());
}

TEST(StringConversionTest, ControlToStringOutsideTheRange) {
  // Both neighbours of the range 1 to 14 plus the extremes; each must give an empty string and a
  // warning quoting the number.
  for (int value : {0, 15, -1, INT_MAX}) {
    log_capture sink;
    EXPECT_STREQ(hvn_audio_control_to_string(static_cast<hvn_audio_control>(value)), "");
    EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
                ElementsAre("State " + std::to_string(value) +
                            " is not valid, must be between 1 and 14."));
  }
}

// Names match regardless of letter case but otherwise exactly. A trailing blank, a prefix or one
// extra letter is refused with 15, one past the last control.
TEST(StringConversionTest, StringToControl) {
  const struct {
    const char* text;
    int control;
  } cases[] = {
      {"hvn_control_device", 10},       {"Hvn_Control_Mute_Enable", 2},
      {"HVN_CONTROL_DEVICE ", 15},      {"", 15},
      {"HVN_CONTROL", 15},              {"HVN_CONTROL_SIDEBAR_ROOMS", 15},
      {"hvn_control_sidebar_room", 14},
  };
  for (const auto& c : cases) {
    log_capture sink;
    EXPECT_EQ(hvn_string_to_audio_control(c.text), c.control) << '"' << c.text << '"';
    // 15 marks a refused text in this table.
    if (c.control == 15) {
      // The caller's text as passed, trailing blank included.
      EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
                  ElementsAre(std::string(c.text) + " is not a valid control."));
    } else {
      EXPECT_THAT(sink.messages(), IsEmpty());
    }
  }
}

// Booleans and device names match regardless of letter case. Numbers may have leading white space
// and one sign, and trailing characters after the digits are ignored (" 12abc" gives 12). Values
// outside the int range are refused, as are misplaced signs and a named word followed by a blank.
TEST(StringConversionTest, StringToParticipantValue) {
  const struct {
    const char* text;
    int value;
    // Needed because a refusal returns HVN_ERROR_INVALID_VALUE, which "-9990" also yields when
    // accepted; only the warning separates the two.
    bool refused;
  } cases[] = {
      {"true", 1, false},          {"Hvn_Enable", 1, false},
      {"1", 1, false},             {"false", 0, false},
      {"HVN_DISABLE", 0, false},   {"0", 0, false},
      {"hvn_device_speaker", 2, false},
      {"HVN_DEVICE_HEADPHONE", 1, false},
      {" 12abc", 12, false},       {"\t+34", 34, false},
      {"-7", -7, false},           {"-9990", -9990, false},
      {"2147483647", INT_MAX, false},
      {"-2147483648", INT_MIN, false},
      {"abc", HVN_ERROR_INVALID_VALUE, true},
      {"", HVN_ERROR_INVALID_VALUE, true},
      {"99999999999", HVN_ERROR_INVALID_VALUE, true},
      {"2147483648", HVN_ERROR_INVALID_VALUE, true},
      {"-2147483649", HVN_ERROR_INVALID_VALUE, true},
      {"+-5", HVN_ERROR_INVALID_VALUE, true},
      {"- 5", HVN_ERROR_INVALID_VALUE, true},
      {"true ", HVN_ERROR_INVALID_VALUE, true},
      {"123456789012345678901234567890", HVN_ERROR_INVALID_VALUE, true},
  };
  for (const auto& c : cases) {
    log_capture sink;
    EXPECT_EQ(hvn_string_to_participant_value(c.text), c.value) << '"' << c.text << '"';
    if (c.refused) {
      // The expected message ends in a blank after HVN_DISABLE.
      EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
                  ElementsAre("State value " + std::string(c.text) +
                              " is invalid. You must enter an integer value, the string "
                              "HVN_DEVICE_HEADPHONE, the string HVN_DEVICE_SPEAKER, the string "
                              "HVN_ENABLE, or the string HVN_DISABLE "));
    } else {
      EXPECT_THAT(sink.messages(), IsEmpty()) << c.text;
    }
  }
}

// A null text is treated like "", so each call refuses it and logs one warning.
TEST(StringConversionTest, NullTextsAreReadAsEmpty) {
  log_capture sink;
  EXPECT_EQ(hvn_string_to_audio_control(nullptr), 15);
  EXPECT_EQ(hvn_string_to_participant_value(nullptr), HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(sink.messages(HVN_LOG_WARNING).size(), 2u);
}

// Codes run consecutively from -10000 up to -9986. Anything outside, including 0, maps to
// HVN_ERROR_UNKNOWN rather than HVN_ERROR_NONE.
TEST(StringConversionTest, ErrorCodeNames) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {-10000, "HVN_ERROR_NONE"},
      {-9999, "HVN_ERROR_HANDLE_NULL"},
      {-9998, "HVN_ERROR_DATA_NULL"},
      {-9997, "HVN_ERROR_DATA_LENGTH"},
      {-9996, "HVN_ERROR_NUM_CHANNELS"},
      {-9995, "HVN_ERROR_SAMPLE_RATE"},
      {-9994, "HVN_ERROR_SPATIAL_QUALITY"},
      {-9993, "HVN_ERROR_INVALID_ROOM_ID"},
      {-9992, "HVN_ERROR_INVALID_PARTICIPANT_ID"},
      {-9991, "HVN_ERROR_INVALID_CONTROL"},
      {-9990, "HVN_ERROR_INVALID_VALUE"},
      {-9989, "HVN_ERROR_INVALID_HEADING"},
      {-9988, "HVN_ERROR_NO_INPUT_AUDIO"},
      {-9987, "HVN_ERROR_PARTICIPANT_TYPE"},
      {-9986, "HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED"},
      // Not error codes: never reported as success.
      {0, "HVN_ERROR_UNKNOWN"},
      {-10001, "HVN_ERROR_UNKNOWN"},
      {-9985, "HVN_ERROR_UNKNOWN"},
      {INT_MAX, "HVN_ERROR_UNKNOWN"},
      {INT_MIN, "HVN_ERROR_UNKNOWN"},
  };
  // The code is printed on failure, since several cases share one expected name.
  for (const auto& c : cases)
    EXPECT_STREQ(hvn_error_code_to_string(static_cast<hvn_error_code>(c.code)), c.name) << c.code;
}
