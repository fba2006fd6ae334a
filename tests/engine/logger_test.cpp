/*
 * Tests the process-wide hvn_logger and halvorn_exception. The logger's enabled flag, minimum
 * level and sink outlive each test, so every test sets up a log_capture before it changes them.
 * The default sink writes halvorn_format_log_line text to std::cout, which cout_capture redirects
 * into a string. Because the time text depends on TZ and the locale, those are fixed first. The
 * exception tests check that constructing one formats its message, logs it once at its own level,
 * and keeps the error code.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_logger_line.h"
#include "halvorn.h"
#include "engine/support/log_capture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Fixed time zone and C locale, so that the time text is reproducible.
void use_utc_and_c_locale() {
  // tzset makes the C library reread TZ; without it, a zone read earlier could still apply.
  setenv("TZ", "UTC", 1);
  tzset();
  // The C locale keeps the weekday name and number formats from following the environment.
  std::setlocale(LC_ALL, "C");
}

// Redirects std::cout into a string for the life of the object.
class cout_capture {
 public:
  // Swaps cout's buffer for the string stream's and keeps the old one. buffer_ is declared before
  // old_, so it exists by the time old_ is initialised.
  cout_capture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // Puts cout's own buffer back; any later write to cout would otherwise land in a destroyed
  // stream.
  ~cout_capture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace

// Levels 0 to 4 have their own names; any other value, such as 5, -1 or 1000, prints as ERROR.
TEST(LoggerTest, LevelNames) {
  const struct {
    int level;
    const char* name;
  } cases[] = {{0, "VERBOSE"}, {1, "DEBUG"}, {2, "INFO"},  {3, "WARNING"},
               {4, "ERROR"},   {5, "ERROR"}, {-1, "ERROR"}, {1000, "ERROR"}};
  for (const auto& c : cases)
    EXPECT_STREQ(hvn_logger::to_string(static_cast<hvn_log_level>(c.level)), c.name) << c.level;
}

TEST(LoggerTest, GetLoggerAlwaysReturnsTheSameInstance) {
  EXPECT_EQ(hvn_logger::get_logger(), hvn_logger::get_logger());
}

// A fresh logger is disabled at WARNING: nothing passes until logging is enabled, and after that
// only levels 3 and 4 reach the sink.
TEST(LoggerTest, DisabledUntilEnabledThenWarningByDefault) {
  log_capture sink;  // installs, enables at VERBOSE...
  hvn_logger* logger = hvn_logger::get_logger();
  logger->set_enabled(false);  // ...then back to the settings of a fresh logger
  logger->set_log_level(HVN_LOG_WARNING);

  logger->log(HVN_LOG_ERROR, "not written while disabled");
  EXPECT_THAT(sink.messages(), IsEmpty());

  ASSERT_EQ(hvn_enable_logging(true), HVN_ERROR_NONE);
  for (int level = HVN_LOG_VERBOSE; level <= HVN_LOG_ERROR; ++level)
    logger->log(static_cast<hvn_log_level>(level), "level %d", level);
  EXPECT_THAT(sink.messages(), ElementsAre("level 3", "level 4"));

  sink.clear();
  ASSERT_EQ(hvn_enable_logging(false), HVN_ERROR_NONE);
  logger->log(HVN_LOG_ERROR, "disabled again");
  EXPECT_THAT(sink.messages(), IsEmpty());
}

// The comparison is signed, so -1 falls below every minimum and 5 passes them all. With a minimum
// of 2, levels 2, 3, 4 and 5 pass, which is 6 - 2 lines, and the first of them is the minimum.
TEST(LoggerTest, MinimumLevelFiltersBySignedComparison) {
  log_capture sink;
  for (int minimum = HVN_LOG_VERBOSE; minimum <= HVN_LOG_ERROR; ++minimum) {
    ASSERT_EQ(hvn_set_log_level(static_cast<hvn_log_level>(minimum)), HVN_ERROR_NONE);
    sink.clear();
    for (int level = -1; level <= 5; ++level)
      hvn_logger::get_logger()->log(static_cast<hvn_log_level>(level), "x");
    const auto lines = sink.lines();
    // Levels minimum..5 pass; -1 never does.
    ASSERT_EQ(lines.size(), static_cast<size_t>(6 - minimum)) << "minimum " << minimum;
    EXPECT_EQ(static_cast<int>(lines.front().level), minimum);
  }
}

// Levels 5, -1 and 100 are refused with HVN_ERROR_INVALID_VALUE, and the level set earlier stays
// in force.
TEST(LoggerTest, SetLogLevelRefusesOutOfRangeAndKeepsTheLevel) {
  log_capture sink(HVN_LOG_VERBOSE);
  ASSERT_EQ(hvn_set_log_level(HVN_LOG_ERROR), HVN_ERROR_NONE);
  for (int bad : {5, -1, 100}) {
    EXPECT_EQ(hvn_set_log_level(static_cast<hvn_log_level>(bad)), HVN_ERROR_INVALID_VALUE) << bad;
  }
  // Still ERROR: the warnings about the refusals were themselves filtered.
  EXPECT_THAT(sink.messages(), IsEmpty());
  hvn_logger::get_logger()->log(HVN_LOG_WARNING, "filtered");
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "kept");
  EXPECT_THAT(sink.messages(), ElementsAre("kept"));

  ASSERT_EQ(hvn_set_log_level(HVN_LOG_WARNING), HVN_ERROR_NONE);
  sink.clear();
  EXPECT_EQ(hvn_set_log_level(static_cast<hvn_log_level>(5)), HVN_ERROR_INVALID_VALUE);
  // With the level at WARNING, the refusal warning itself becomes visible.
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING), ElementsAre("Valid log levels are between 0 and 4"));
}

// An installed sink receives the formatted message alone, without prefix or time, and nothing
// reaches std::cout.
TEST(LoggerTest, InstalledSinkGetsBareMessageAndDefaultSinkIsSilent) {
  cout_capture out;
  log_capture sink;
  hvn_logger::get_logger()->log(HVN_LOG_WARNING, "Room %d does not exist.", 7);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].level, HVN_LOG_WARNING);
  EXPECT_EQ(sink.lines()[0].message, "Room 7 does not exist.");
  EXPECT_EQ(out.text(), "");
}

// A 5000-character argument comes through complete, with both brackets.
TEST(LoggerTest, LongMessagesAreFormattedWhole) {
  log_capture sink;
  const std::string long_text(5000, 'a');
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "<%s>", long_text.c_str());
  EXPECT_THAT(sink.messages(), ElementsAre("<" + long_text + ">"));
}

TEST(LoggerTest, DefaultLineFormat) {
  use_utc_and_c_locale();
  const std::time_t when = 1797199900;  // 2026-12-13 22:11:40 UTC, a Sunday
  EXPECT_EQ(halvorn_format_log_line(HVN_LOG_WARNING, "Room 7 does not exist.", when),
            "[Halvorn] [Sun, 13.12.2026 22:11:40] [WARNING]: Room 7 does not exist.\n");
  // An unknown level prints as ERROR, and time zero prints as the start of the epoch.
  EXPECT_EQ(halvorn_format_log_line(static_cast<hvn_log_level>(9), "", 0),
            "[Halvorn] [Thu, 01.01.1970 00:00:00] [ERROR]: \n");
  // The "%" in the message is copied as it stands. Three days plus 3661 seconds past time zero
  // gives 01:01:01 on the fourth day.
  EXPECT_EQ(halvorn_format_log_line(HVN_LOG_VERBOSE, "100% sure", 86400 * 3 + 3661),
            "[Halvorn] [Sun, 04.01.1970 01:01:01] [VERBOSE]: 100% sure\n");
}

TEST(LoggerTest, DefaultSinkWritesOneLineToStandardOutput) {
  use_utc_and_c_locale();
  cout_capture out;
  hvn_logger* logger = hvn_logger::get_logger();
  // A null handler selects the default sink, which writes to std::cout.
  logger->initialize(nullptr);
  logger->set_log_level(HVN_LOG_WARNING);
  logger->set_enabled(true);
  // before and after bracket the log call. The loop below accepts a line stamped with any second
  // between them, because the clock may tick during the call.
  const std::time_t before = std::time(nullptr);
  logger->log(HVN_LOG_INFO, "below the level");
  logger->log(HVN_LOG_ERROR, "Room %d does not exist.", 7);
  const std::time_t after = std::time(nullptr);
  // Turned off again so that later tests write nothing to std::cout.
  logger->set_enabled(false);

  // Exactly the line of some second during the call.
  bool matched = false;
  for (std::time_t t = before; t <= after && !matched; ++t)
    matched = out.text() == halvorn_format_log_line(HVN_LOG_ERROR, "Room 7 does not exist.", t);
  EXPECT_TRUE(matched) << out.text();
}

// A sink that throws on every call: each log must return normally, and the second message must
// still reach the sink.
TEST(LoggerTest, ThrowingSinkDoesNotReachTheCaller) {
  struct throwing_sink : hvn_logger_handler {
    int calls = 0;
    void handle(hvn_log_level, const char*) override {
      ++calls;
      throw std::runtime_error("sink failed");
    }
  } sink;
  log_capture restore;  // restores the default settings afterwards
  hvn_logger::get_logger()->initialize(&sink);
  EXPECT_NO_THROW(hvn_logger::get_logger()->log(HVN_LOG_ERROR, "first"));
  EXPECT_NO_THROW(hvn_logger::get_logger()->log(HVN_LOG_ERROR, "second"));
  EXPECT_EQ(sink.calls, 2);  // the logger's mutex was released after the throw
}

// Constructing the exception logs its formatted text once at the level it was given; what() holds
// the same text, and error_code keeps its code.
TEST(ExceptionTest, LogsOnceAtItsLevelAndKeepsCodeAndMessage) {
  log_capture sink;
  try {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_ROOM_ID, "Room %d does not exist.",
                            42);
  } catch (const halvorn_exception& e) {
    EXPECT_EQ(e.error_code, HVN_ERROR_INVALID_ROOM_ID);
    EXPECT_STREQ(e.what(), "Room 42 does not exist.");
  }
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, HVN_LOG_WARNING);
  EXPECT_EQ(lines[0].message, "Room 42 does not exist.");
}

// A "%" in an argument is substituted once and never read as a format again, both in what() and in
// the logged line.
TEST(ExceptionTest, PercentSignInTheMessageIsPrintedUnchanged) {
  log_capture sink;
  const halvorn_exception e(HVN_LOG_ERROR, HVN_ERROR_INVALID_VALUE, "name %s", "50%s %d %%");
  EXPECT_STREQ(e.what(), "name 50%s %d %%");
  EXPECT_THAT(sink.messages(), ElementsAre("name 50%s %d %%"));
}

// The message is formatted even when its DEBUG line falls below the capture's ERROR minimum and is
// not logged.
TEST(ExceptionTest, FormatsEvenWhenTheLoggerDropsTheMessage) {
  log_capture sink(HVN_LOG_ERROR);
  const halvorn_exception e(HVN_LOG_DEBUG, HVN_ERROR_DATA_LENGTH, "%i frames", 170);
  EXPECT_STREQ(e.what(), "170 frames");
  EXPECT_EQ(e.error_code, HVN_ERROR_DATA_LENGTH);
  EXPECT_THAT(sink.messages(), IsEmpty());
}
