/*
 * Checks that the C header compiles and links from C code, and that its records and enumerations
 * have the byte layout C callers rely on.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "engine/support/log_capture.h"
#include "halvorn.h"

// C linkage, so the name matches a function compiled as C; a zero return is the pass condition.
extern "C" int halvorn_c_host_check(void);

TEST(CHeaderTest, CallsFromACTranslationUnit) {
  log_capture quiet(HVN_LOG_ERROR);
  EXPECT_EQ(halvorn_c_host_check(), 0);
}

// The records are plain C structures with their fields in the documented
// order.
TEST(CHeaderTest, RecordLayout) {
  // Standard layout is what makes offsetof well defined on these types.
  static_assert(std::is_standard_layout_v<hvn_library_configuration>);
  // Every field checked sits on a four-byte boundary, and C must produce the same numbers.
  EXPECT_EQ(offsetof(hvn_library_configuration, output_number_frames), 4u);
  EXPECT_EQ(offsetof(hvn_library_configuration, interleaved), 12u);
  EXPECT_EQ(offsetof(hvn_library_configuration, spatial_quality), 16u);
  EXPECT_EQ(sizeof(hvn_library_configuration), 20u);
  EXPECT_EQ(sizeof(hvn_participant_configuration), 12u);
  EXPECT_EQ(offsetof(hvn_seat, position), 4u);
  EXPECT_EQ(offsetof(hvn_seat, heading), 16u);
  EXPECT_EQ(sizeof(hvn_error_code), 4u);
  EXPECT_EQ(sizeof(hvn_audio_control), 4u);
}
