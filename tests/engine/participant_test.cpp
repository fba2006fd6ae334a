/*
 * Exercises hvn_add_participant and the participant controls on a library from the fixture, always
 * in room 1. The first test feeds configurations that each fail one check and expects the returned
 * code, the exact error line and no participant added. It then adds a 44.1 kHz stereo participant
 * and probes how many frames its input call takes. The other tests cover the Auto EQ control's
 * limits and the read-back of control values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;

// The construction checks in their order: channels, type, ratio (rates of
// zero and below included), upper bound.
TEST(ParticipantTest, ConstructionChecksInOrder) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  // The first row breaks both channels and type but logs only the channel error, which fixes the
  // order; each later row is valid up to the field under test. Rates of 0 and -48000 get the ratio
  // message rather than the upper-bound one, and INT_MAX - 47 is 2147483600, as the expected
  // message shows.
  const struct {
    hvn_participant_configuration configuration;
    hvn_error_code code;
    const char* message;
  } cases[] = {
      {{48000, 3, 5}, HVN_ERROR_NUM_CHANNELS,
       "You provided 3 but Halvorn currently only supports 1 or 2 channel input for new "
       "participants"},
      {{48000, 1, 0}, HVN_ERROR_PARTICIPANT_TYPE,
       "Must pick Regular, source only, or listener only for a new participant"},
      {{22050, 1, 1}, HVN_ERROR_SAMPLE_RATE,
       "You provided 22050 but you must make input sampling rate an integer ratio of the output "
       "sampling rate 48000"},
      {{0, 1, 1}, HVN_ERROR_SAMPLE_RATE,
       "You provided 0 but you must make input sampling rate an integer ratio of the output "
       "sampling rate 48000"},
      {{-48000, 1, 1}, HVN_ERROR_SAMPLE_RATE,
       "You provided -48000 but you must make input sampling rate an integer ratio of the output "
       "sampling rate 48000"},
      {{96000, 1, 1}, HVN_ERROR_SAMPLE_RATE,
       "You provided 96000 but the Halvorn library does not support sampling rates above 48000"},
      // 2^31 - 100 passes no 32-bit product test by accident.
      {{INT_MAX - 47, 1, 1}, HVN_ERROR_SAMPLE_RATE,
       "You provided 2147483600 but the Halvorn library does not support sampling rates above "
       "48000"},
  };
  // A fresh capture per row lets ElementsAre demand that row's single error line and nothing else.
  for (const auto& c : cases) {
    log_capture log;
    EXPECT_EQ(hvn_add_participant(h, 1, 1, "x", c.configuration), c.code) << c.message;
    EXPECT_THAT(log.messages(HVN_LOG_ERROR), ElementsAre(c.message));
  }
  // count starts at -1 so an unwritten output would show; 0 means none of the refused
  // configurations left a participant behind.
  int count = -1;
  hvn_get_participant_count(h, 1, &count);
  EXPECT_EQ(count, 0);

  // 44.1 kHz: 441 frames per call.
  ASSERT_EQ(hvn_add_participant(h, 1, 1, "x", {44100, 2, 1}), HVN_ERROR_NONE);
  // The buffer holds 441 interleaved stereo frames, 10 ms at 44100 Hz; 480 frames, 10 ms at 48000
  // Hz, is refused for this participant.
  std::vector<int16_t> block(2 * 441);
  EXPECT_EQ(hvn_input_audio_short(h, 1, 1, block.data(), 441), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_input_audio_short(h, 1, 1, block.data(), 480), HVN_ERROR_DATA_LENGTH);
}

TEST(ParticipantTest, AutoEqualiserOnlyForTalkersAt48kHz) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  const struct {
    hvn_participant_configuration configuration;
    hvn_error_code code;
  } cases[] = {
      {{48000, 1, HVN_PARTICIPANT_REGULAR}, HVN_ERROR_NONE},
      {{16000, 1, HVN_PARTICIPANT_REGULAR}, HVN_ERROR_INVALID_CONTROL},
      {{16000, 1, HVN_PARTICIPANT_SOURCE_ONLY}, HVN_ERROR_INVALID_CONTROL},
      {{16000, 1, HVN_PARTICIPANT_LISTENER_ONLY}, HVN_ERROR_NONE},
  };
  // ids 1 to 4 follow the row order, so the warning text can be built from id.
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    ASSERT_EQ(hvn_add_participant(h, 1, id, "x", c.configuration), HVN_ERROR_NONE);
    // Both enabling and disabling are refused for the 16 kHz regular and source-only participants;
    // only the 48 kHz regular one and the 16 kHz listener-only one accept either value.
    for (int value : {0, 1}) {
      log_capture log;
      EXPECT_EQ(hvn_set_participant_state(h, 1, id, HVN_CONTROL_AUTO_EQ_ENABLE, value), c.code)
          << id << " " << value;
      if (c.code == HVN_ERROR_INVALID_CONTROL) {
        EXPECT_THAT(log.messages(HVN_LOG_WARNING),
                    ElementsAre("The Auto EQ effect is only available for 48 kHz inputs "
                                "currently. It will not be enabled for participant " +
                                std::to_string(id)));
      }
    }
  }
}

TEST(ParticipantTest, ControlsReadBackThroughTheInterface) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, 1, 1, "x", {48000, 1, 1}), HVN_ERROR_NONE);
  // Each gain from 0 to 100 must read back as the same integer.
  for (int gain = 0; gain <= 100; ++gain) {
    ASSERT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_MASTER_GAIN, gain), HVN_ERROR_NONE);
    int value = -1;
    ASSERT_EQ(hvn_get_participant_state(h, 1, 1, HVN_CONTROL_MASTER_GAIN, &value),
              HVN_ERROR_NONE);
    ASSERT_EQ(value, gain);
  }
  // 90 is refused as a half-span angle while 0 is taken.
  EXPECT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_HALF_SPAN_ANGLE, 90),
            HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_HALF_SPAN_ANGLE, 0), HVN_ERROR_NONE);
  int value = -1;
  // A control number that the getter refuses still leaves 0 in the output, which was preset to -1.
  EXPECT_EQ(hvn_get_participant_state(h, 1, 1, static_cast<hvn_audio_control>(15), &value),
            HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(value, 0);
}
