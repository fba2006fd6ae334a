/*
 * Drives hvn_initialize_library with refused and accepted configurations, then reads back what a
 * live handle holds. Refusals are checked against exact ERROR texts built by the helper functions
 * below, so a wording change in the library must be mirrored there. Accepted configurations go
 * through the library fixture, which owns the handle; one test reaches the derived sizes by
 * casting that handle to halvorn_sound_manager and reading its common object. The last test checks
 * that the kit set-up counter stays at one across several handles.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_kit_initialization.h"
#include "engine/halvorn_sound_manager.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "halvorn.h"

using ::testing::ElementsAre;

namespace {

// Builds the sample-rate refusal word for word, since the test compares it with the logged line as
// a whole string.
std::string rate_message(int rate) {
  return "You provided " + std::to_string(rate) +
         " but you must choose a sampling rate of either 8000, 16000, 24000, 32000, or 48000";
}

// The 10 and 20 ms counts are passed in, not computed, so each case states the numbers the message
// must name: 16000 Hz gives 160 and 320.
std::string frames_message(int frames, int rate, int ten_ms, int twenty_ms) {
  return "You provided " + std::to_string(frames) +
         " must choose an output number of frames of either 10 or 20 milliseconds. Based on your "
         "chosen sampling rate of " +
         std::to_string(rate) + " this would be either " + std::to_string(ten_ms) +
         " frames or " + std::to_string(twenty_ms) + " frames.";
}

// Text for a channel count other than 1 or 2.
std::string channels_message(int channels) {
  return "You provided " + std::to_string(channels) +
         " but you must choose either 1 or 2 for output number of channels";
}

// Text for a spatial quality outside 1 to 5.
std::string quality_message(int quality) {
  return "You provided " + std::to_string(quality) +
         " but you must choose a spatial quality between 1 and 5";
}

}  // namespace

// Each refusal: one ERROR line, the first failing check only, nothing else
// (no file read, no fallback, no websocket warning).
TEST(ConfigurationTest, RefusalsInCheckOrder) {
  // Each case is {rate, frames, channels, interleaved, quality}, plus the code and text of the
  // check expected to fail first. Several cases break more than one field: {44100, 441, 3, false,
  // 0} fails rate, channels and quality, yet only the rate refusal may appear. That fixes the
  // check order as rate, frames, channels, quality.
  const struct {
    hvn_library_configuration configuration;
    hvn_error_code code;
    std::string message;
  } cases[] = {
      {{44100, 441, 2, false, 1}, HVN_ERROR_SAMPLE_RATE, rate_message(44100)},
      {{44100, 441, 3, false, 0}, HVN_ERROR_SAMPLE_RATE, rate_message(44100)},
      {{0, 480, 2, false, 1}, HVN_ERROR_SAMPLE_RATE, rate_message(0)},
      {{-48000, 480, 2, false, 1}, HVN_ERROR_SAMPLE_RATE, rate_message(-48000)},
      {{16000, 170, 2, false, 1}, HVN_ERROR_DATA_LENGTH, frames_message(170, 16000, 160, 320)},
      {{32000, 341, 2, false, 1}, HVN_ERROR_DATA_LENGTH, frames_message(341, 32000, 320, 640)},
      {{8000, 0, 2, false, 1}, HVN_ERROR_DATA_LENGTH, frames_message(0, 8000, 80, 160)},
      {{48000, -480, 2, false, 1}, HVN_ERROR_DATA_LENGTH, frames_message(-480, 48000, 480, 960)},
      {{8000, INT_MAX, 2, false, 1}, HVN_ERROR_DATA_LENGTH,
       frames_message(INT_MAX, 8000, 80, 160)},
      {{8000, INT_MIN, 2, false, 1}, HVN_ERROR_DATA_LENGTH,
       frames_message(INT_MIN, 8000, 80, 160)},
      {{48000, 480, 3, false, 0}, HVN_ERROR_NUM_CHANNELS, channels_message(3)},
      {{48000, 480, 0, true, 1}, HVN_ERROR_NUM_CHANNELS, channels_message(0)},
      {{48000, 480, 1, false, 0}, HVN_ERROR_SPATIAL_QUALITY, quality_message(0)},
      {{48000, 480, 1, false, 6}, HVN_ERROR_SPATIAL_QUALITY, quality_message(6)},
  };
  // A fresh capture for each case, so the line count covers this one call only.
  for (const auto& c : cases) {
    log_capture sink;
    hvn_error_code result = HVN_ERROR_NONE;
    const hvn_handle handle = hvn_initialize_library(nullptr, nullptr, &result, c.configuration);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(result, c.code) << c.message;
    const auto lines = sink.lines();
    // A second line would mean a later check also ran, or that some fallback or warning was logged
    // after the refusal.
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0].level, HVN_LOG_ERROR);
    EXPECT_EQ(lines[0].message, c.message);
  }
}

// With a null result pointer, a refusal must still return null without writing through it, and a
// valid configuration must still give a handle that destroys with HVN_ERROR_NONE.
TEST(ConfigurationTest, NullResultPointerIsNotWritten) {
  log_capture sink(HVN_LOG_ERROR);
  EXPECT_EQ(hvn_initialize_library(nullptr, nullptr, nullptr, {44100, 441, 2, false, 1}), nullptr);
  const hvn_handle handle = hvn_initialize_library(nullptr, nullptr, nullptr, default_configuration());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(hvn_destroy_library(handle), HVN_ERROR_NONE);
}

// Besides 10 and 20 ms, rates of 24000 and above accept the counts that become exactly 512 or 1024
// frames at 48 kHz. At 32000, 683 × 1.5 = 1024.5 is accepted, while 682 (1023) and 684 (1026) are
// refused. 30 ms at 8000 (240) and 2048 at 48000 are refused.
TEST(ConfigurationTest, AcceptedFrameCountsPerRate) {
  const struct {
    int rate;
    int frames;
    bool accepted;
  } cases[] = {
      {8000, 80, true},    {8000, 160, true},   {8000, 81, false},   {8000, 240, false},
      {16000, 160, true},  {16000, 320, true},  {16000, 170, false}, {16000, 171, false},
      {24000, 240, true},  {24000, 256, true},  {24000, 480, true},  {24000, 512, true},
      {24000, 241, false}, {32000, 320, true},  {32000, 640, true},  {32000, 683, true},
      {32000, 341, false}, {32000, 682, false}, {32000, 684, false}, {48000, 480, true},
      {48000, 512, true},  {48000, 960, true},  {48000, 1024, true}, {48000, 1023, false},
      {48000, 2048, false},
  };
  log_capture quiet(HVN_LOG_ERROR);
  for (const auto& c : cases) {
    // Both layouts must give the same verdict, so the frame check does not depend on interleaving.
    for (bool interleaved : {false, true}) {
      library lib(nullptr, {c.rate, c.frames, 1, interleaved, 3});
      EXPECT_EQ(lib.handle() != nullptr, c.accepted) << c.rate << " Hz, " << c.frames;
      EXPECT_EQ(lib.result(), c.accepted ? HVN_ERROR_NONE : HVN_ERROR_DATA_LENGTH);
    }
  }
}

// The scaled count drops its fraction (341 at 32000 gives 511, not 512) and keeps the sign of a
// negative count. It is empty for a zero rate, and for INT_MAX and INT_MIN at 8000 Hz, whose
// six-fold values lie outside int.
TEST(ConfigurationTest, FramesAt48kHzAreRangeChecked) {
  EXPECT_EQ(halvorn_frames_at_48k(32000, 683), 1024);
  EXPECT_EQ(halvorn_frames_at_48k(32000, 341), 511);
  EXPECT_EQ(halvorn_frames_at_48k(16000, -160), -480);
  EXPECT_EQ(halvorn_frames_at_48k(8000, INT_MAX), std::nullopt);
  EXPECT_EQ(halvorn_frames_at_48k(8000, INT_MIN), std::nullopt);
  EXPECT_EQ(halvorn_frames_at_48k(0, 480), std::nullopt);
}

// The derived sizes for every quality and every accepted 48 kHz frame count,
// read from the common object of a real handle.
TEST(ConfigurationTest, CommonObjectSizes) {
  // f is the case's frame count at 48 kHz: 160 at 16000 becomes 480, and 683 at 32000 becomes
  // 1024.
  const struct {
    int rate, frames, f;
  } frame_cases[] = {{16000, 160, 480}, {48000, 480, 480}, {24000, 256, 512}, {48000, 512, 512},
                     {8000, 160, 960},  {48000, 960, 960}, {32000, 683, 1024}, {24000, 512, 1024}};
  // The padded size is the HRTF size raised to at least half the FFT size, and the partitions are
  // the padded size divided by that half. At quality 1 with a 2048 FFT, 512 pads to 1024, which is
  // one partition. At quality 5 with a 1024 FFT, 8192 / 512 gives 16.
  const struct {
    int quality, hrtf, small_padded, small_partitions, large_padded, large_partitions;
  } rows[] = {
      {1, 512, 512, 1, 1024, 1},   {2, 1024, 1024, 2, 1024, 1}, {3, 2048, 2048, 4, 2048, 2},
      {4, 4096, 4096, 8, 4096, 4}, {5, 8192, 8192, 16, 8192, 8},
  };
  log_capture quiet(HVN_LOG_ERROR);
  for (const auto& row : rows) {
    for (const auto& fc : frame_cases) {
      const hvn_library_configuration configuration{fc.rate, fc.frames, 2, true, row.quality};
      library lib(nullptr, configuration);
      ASSERT_NE(lib.handle(), nullptr);
      // This cast holds only as long as a handle is the address of its halvorn_sound_manager.
      const halvorn_common_object& common =
          reinterpret_cast<const halvorn_sound_manager*>(lib.handle())->get_common();
      // F of at most 512 selects the 1024-point FFT; 960 and 1024 select 2048.
      const bool small = fc.f <= 512;
      SCOPED_TRACE("quality " + std::to_string(row.quality) + ", F " + std::to_string(fc.f));
      EXPECT_EQ(common.hrtf_size, row.hrtf);
      EXPECT_EQ(common.fft_size, small ? 1024 : 2048);
      EXPECT_EQ(common.hrtf_padded_size, small ? row.small_padded : row.large_padded);
      EXPECT_EQ(common.num_partitions, small ? row.small_partitions : row.large_partitions);
      EXPECT_EQ(common.configuration.output_sampling_rate, fc.rate);
      EXPECT_EQ(common.configuration.output_number_frames, fc.frames);
      EXPECT_TRUE(common.configuration.interleaved);
      // Filled by the spatial renderers' dataset set-up, which is not built here.
      EXPECT_EQ(common.hrtf_left_spectra[0], nullptr);
      EXPECT_EQ(common.rtor_spectra[89], nullptr);
    }
  }
}

// Every field of the stored configuration comes back, including a non-default rate, frame count,
// channel count and quality.
TEST(ConfigurationTest, GetLibraryConfigurationReturnsTheStoredCopy) {
  log_capture quiet(HVN_LOG_ERROR);
  library lib(nullptr, {24000, 512, 1, true, 4});
  const hvn_library_configuration c = hvn_get_library_configuration(lib.handle());
  EXPECT_EQ(c.output_sampling_rate, 24000);
  EXPECT_EQ(c.output_number_frames, 512);
  EXPECT_EQ(c.output_number_channels, 1);
  EXPECT_TRUE(c.interleaved);
  EXPECT_EQ(c.spatial_quality, 4);
}

// Two handles alive together, then a third made after both are destroyed, still leave the count at
// one, so destroying every handle does not make the next one set the kit up again.
TEST(ConfigurationTest, KitIsInitialisedOncePerProcess) {
  log_capture quiet(HVN_LOG_ERROR);
  {
    library first;
    library second;
    ASSERT_NE(first.handle(), nullptr);
    ASSERT_NE(second.handle(), nullptr);
  }
  library third;
  EXPECT_EQ(halvorn_kit_initialization_count(), 1);
}
