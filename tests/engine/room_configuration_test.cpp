/*
 * Tests how library construction reads the room configuration file whose path is given to the
 * fixture's library. Anything unusable leaves a single built-in layout whose serialised form must
 * equal fallback_document byte for byte: a bad document, a path that does not exist, a path that
 * cannot be read as a configuration file, or nesting past 64 levels. In each of these cases
 * fallback_line is logged after any message naming the cause. Usable documents give layouts
 * ordered by name, a default picked by the 'default' key, and a serialised document with sorted
 * keys that keeps unknown keys. Helpers cast the handle to reach the sound manager, drop the
 * websocket lines from captured logs, and run construction on a thread with a small stack.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/halvorn_sound_manager.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "engine/support/non_files.h"
#include "engine/support/watchdog.h"
#include "halvorn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Keys come out sorted and without whitespace, and the tests compare with EXPECT_STREQ, so even
// spacing in the library's output matters.
const char* const fallback_document =
    R"({"default":"fallback_layout","room_list":{"fallback_layout":{"allowParticipantStacking":true,)"
    R"("centerPoint":{"x":0,"y":0,"z":0},"desc":"This is the fallback room layout when your custom )"
    R"(room layout file is missing or corrupted","id":1,"openRoom":true,"seats":[{"x":0,"y":0,"z":0}]}}})";

// Every construction that falls back logs this last, after any message naming the cause.
const char* const fallback_line =
    "The library will still function but it will use the fallback room layout";

// The tests rely on the opaque handle pointing at the halvorn_sound_manager itself; the cast gives
// read access to its layouts and its default.
const halvorn_sound_manager& manager(const library& lib) {
  return *reinterpret_cast<const halvorn_sound_manager*>(lib.handle());
}

// A complete closed layout entry with the given id.
std::string entry(int id) {
  // Keys are written out of alphabetical order so that the sorted serialisation can be told apart
  // from the input. Stacking is allowed, so the entry needs no stackDelta, and its one seat sits
  // at z -100.
  return R"({"id":)" + std::to_string(id) +
         R"(,"desc":"d","allowParticipantStacking":true,"openRoom":false,)"
         R"("centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":-100}]})";
}

// Warnings and errors of a construction, without the two websocket lines
// of a construction without a websocket configuration file.
std::vector<std::string> construction_messages(const log_capture& sink) {
  // rfind with position 0 only matches at the start, so exactly the lines beginning with either
  // websocket text are dropped and the rest are kept in log order.
  std::vector<std::string> out;
  for (const auto& line : sink.lines())
    if (line.message.rfind("The library will work properly except", 0) != 0 &&
        line.message.rfind("You disabled the websocket server", 0) != 0)
      out.push_back(line.message);
  return out;
}

// Gives an array nested levels deep, e.g. 3 gives [[[]]].
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Runs `body` on a thread with a small stack, as a host's worker might have.
void run_on_small_stack(std::function<void()> body) {
  // 256 KiB leaves under three bytes per level for a 100000-level document, so a parser or
  // serialiser recursing once per level would run off this stack; passing here shows the depth
  // limit stops it first.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the function pointer pthread_create needs; body lives in
  // this frame and pthread_join waits, so the pointer stays valid for the whole run.
  auto start = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, &body), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace

// A null path is not an error: construction returns HVN_ERROR_NONE, logs that custom layouts are
// disabled, then logs fallback_line.
TEST(RoomConfigurationTest, FallbackDocumentIsByteExact) {
  log_capture sink(HVN_LOG_WARNING);
  library lib(nullptr);
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
  EXPECT_STREQ(hvn_get_json_all_room_layouts(lib.handle()), fallback_document);
  EXPECT_THAT(construction_messages(sink),
              ElementsAre("You disabled custom room layouts by using NULL for the room layout file "
                          "path.",
                          fallback_line));

  // The same fallback seen through the manager: one layout, which is also the default, with id 1,
  // open, stacking allowed, and seat 0 at the origin with heading 0, 0.
  const auto& layouts = manager(lib).get_layouts();
  ASSERT_EQ(layouts.size(), 1u);
  const halvorn_room_layout& fallback = *layouts[0];
  EXPECT_EQ(manager(lib).get_default_layout(), &fallback);
  EXPECT_EQ(fallback.name, "fallback_layout");
  EXPECT_EQ(fallback.id, 1);
  EXPECT_TRUE(fallback.openRoom);
  EXPECT_TRUE(fallback.allowParticipantStacking);
  ASSERT_EQ(fallback.seats.size(), 1u);
  EXPECT_EQ(fallback.seats[0].id, 0);
  EXPECT_EQ(fallback.seats[0].position.z, 0);
  EXPECT_EQ(fallback.seats[0].heading.azimuth_heading, 0);
  EXPECT_EQ(fallback.seats[0].heading.elevation_heading, 0);
}

// Every unusable document ends in the fallback, with what it logs first.
TEST(RoomConfigurationTest, UnusableDocumentsSelectTheFallback) {
  // Syntax errors, an empty file and a leading // comment log nothing of their own, so comments
  // are not accepted. Wrong types for 'default' or 'room_list' are silent too. A document without
  // either key, or one whose default names no layout, gets its own message, and a null or empty
  // room_list counts as naming nothing.
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> logged_before_fallback;
  } cases[] = {
      {"syntax error", R"({"room_list": )", {}},
      {"empty file", "", {}},
      {"comment", "// layouts\n{\"room_list\":{},\"default\":\"a\"}", {}},
      {"not an object", "[1, 2]", {"The Room Configuration file is missing the 'room_list' property"}},
      {"no room_list", R"({"default":"a"})",
       {"The Room Configuration file is missing the 'room_list' property"}},
      {"no default", "{\"room_list\":{\"a\":" + entry(1) + "}}",
       {"The Room Configuration file is missing its 'default' property"}},
      {"default not a string", "{\"default\":1,\"room_list\":{\"a\":" + entry(1) + "}}", {}},
      {"room_list an array", "{\"default\":\"a\",\"room_list\":[" + entry(1) + "]}", {}},
      {"room_list a string", R"({"default":"a","room_list":"a"})", {}},
      {"room_list a number", R"({"default":"a","room_list":3})", {}},
      // A default that names nothing would leave new rooms without a layout.
      {"default names no entry", "{\"default\":\"b\",\"room_list\":{\"a\":" + entry(1) + "}}",
       {"The Room Configuration file's 'default' property names no room layout of its "
        "'room_list'"}},
      {"empty room_list", R"({"default":"a","room_list":{}})",
       {"The Room Configuration file's 'default' property names no room layout of its "
        "'room_list'"}},
      {"null room_list", R"({"default":"a","room_list":null})",
       {"The Room Configuration file's 'default' property names no room layout of its "
        "'room_list'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own file and library, so nothing carries over between rows.
    temp_file file(c.content);
    log_capture sink(HVN_LOG_WARNING);
    library lib(file.path());
    ASSERT_NE(lib.handle(), nullptr);
    EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
    EXPECT_STREQ(hvn_get_json_all_room_layouts(lib.handle()), fallback_document);
    ASSERT_EQ(manager(lib).get_layouts().size(), 1u);
    EXPECT_EQ(manager(lib).get_default_layout()->name, "fallback_layout");
    std::vector<std::string> expected = c.logged_before_fallback;
    expected.push_back(fallback_line);
    EXPECT_EQ(construction_messages(sink), expected);
  }
}

TEST(RoomConfigurationTest, MissingFileNamesThePath) {
  // The relative path is logged as given, at the start of the warning.
  const std::string path = "no-such-dir/rooms.json";
  log_capture sink(HVN_LOG_WARNING);
  library lib(path.c_str());
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_THAT(construction_messages(sink),
              ElementsAre(path +
                              " does not exist. Please check the path to your room configuration "
                              "file is correct",
                          fallback_line));
  EXPECT_STREQ(hvn_get_json_all_room_layouts(lib.handle()), fallback_document);
}

// Paths that open but are no configuration file: each is refused before
// anything is read, so none can hang construction or fill memory.
TEST(RoomConfigurationTest, NonFilesAndHugeFilesSelectTheFallback) {
  // non_files lists paths that can be opened but are not usable configuration files, each with the
  // problem text the warning must end with; made is false if the FIFO could not be created, which
  // ends the test.
  const non_files paths;
  ASSERT_TRUE(paths.made) << "could not make a FIFO in " << paths.dir;
  for (const auto& c : paths.cases) {
    SCOPED_TRACE(c.path);
    log_capture sink(HVN_LOG_WARNING);
    // Construction runs under with_watchdog with a 60-second limit, since reading a FIFO can
    // block.
    with_watchdog(std::chrono::seconds(60), [&] {
      library lib(c.path.c_str());
      ASSERT_NE(lib.handle(), nullptr);
      EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
      EXPECT_STREQ(hvn_get_json_all_room_layouts(lib.handle()), fallback_document);
    });
    EXPECT_THAT(construction_messages(sink),
                ElementsAre(c.path + " cannot be read as a room configuration file: " + c.problem,
                            fallback_line));
  }
}

// The size limit leaves room for far more than any real room: 300,000 seats
// in 10.9 MB.
TEST(RoomConfigurationTest, LargeConfigurationIsRead) {
  // Seats form a grid of 300 rows of 1000: x = i % 1000 * 10 - 5000 spans -5000 to 4990, and z = i
  // / 1000 * 10 + 10000 spans 10000 to 12990. For example, i = 1234 gives x -2660 and z 10010.
  constexpr int seats = 300000;
  std::string text =
      R"({"default":"hall","room_list":{"hall":{"id":1,"desc":"a large hall",)"
      R"("allowParticipantStacking":true,"openRoom":false,"centerPoint":{"x":0,"y":0,"z":0},)"
      R"("seats":[)";
  for (int i = 0; i < seats; ++i) {
    if (i > 0) text += ", ";
    text += R"({"x": )" + std::to_string(i % 1000 * 10 - 5000) + R"(, "y": -120, "z": )" +
            std::to_string(i / 1000 * 10 + 10000) + "}";
  }
  text += "]}}}";
  // Confirms the text really passes 10 << 20 = 10485760 bytes before it is written out.
  ASSERT_GT(text.size(), 10u << 20);
  temp_file file(text);
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  // Not even a warning is logged: the whole document is read, with no fallback.
  EXPECT_THAT(construction_messages(sink), IsEmpty());
  ASSERT_EQ(manager(lib).get_layouts().size(), 1u);
  EXPECT_EQ(manager(lib).get_default_layout()->name, "hall");
  EXPECT_EQ(manager(lib).get_default_layout()->seats.size(), static_cast<size_t>(seats));
}

TEST(RoomConfigurationTest, LayoutsInNameOrderAndDocumentSorted) {
  // The text has extra bytes before its opening brace and trailing text after its closing one,
  // lists 'b' before 'a', and carries the unknown keys 'zeta' and 'alpha'; none of these cause a
  // warning.
  temp_file file("\xEF\xBB\xBF{\"room_list\":{\"b\":" + entry(2) + ",\"a\":" + entry(1) +
                 "},\"zeta\":\"kept\",\"default\":\"b\",\"alpha\":[1,2]} trailing text");
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_THAT(construction_messages(sink), IsEmpty());
  // get_layouts is ordered by name, so 'a' comes first although 'b' is first in the file; the
  // default still refers to the 'b' object.
  const auto& layouts = manager(lib).get_layouts();
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(layouts[0]->name, "a");
  EXPECT_EQ(layouts[1]->name, "b");
  EXPECT_EQ(manager(lib).get_default_layout(), layouts[1].get());
  // Keys are sorted at every level, inside entries too; the unknown keys keep their values and
  // take their place in that order, and the trailing text is not kept.
  const std::string sorted_entry =
      R"({"allowParticipantStacking":true,"centerPoint":{"x":0,"y":0,"z":0},"desc":"d","id":)";
  const std::string rest = R"(,"openRoom":false,"seats":[{"x":0,"y":0,"z":-100}]})";
  EXPECT_EQ(hvn_get_json_all_room_layouts(lib.handle()),
            R"({"alpha":[1,2],"default":"b","room_list":{"a":)" + sorted_entry + "1" + rest +
                R"(,"b":)" + sorted_entry + "2" + rest + R"(},"zeta":"kept"})");
}

TEST(RoomConfigurationTest, NonAsciiTextIsWrittenUnescaped) {
  temp_file file("{\"default\":\"r\xC3\xA4um\",\"room_list\":{\"r\xC3\xA4um\":" + entry(7) +
                 "},\"note\":\"caf\\u00e9\"}");
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  const std::string document = hvn_get_json_all_room_layouts(lib.handle());
  EXPECT_NE(document.find("\"note\":\"caf\xC3\xA9\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"default\":\"r\xC3\xA4um\""), std::string::npos) << document;
  // The layout found under the non-ASCII default name is the one with id 7.
  EXPECT_EQ(manager(lib).get_default_layout()->id, 7);
}

TEST(RoomConfigurationTest, DuplicateIdsFindTheFirstNameInOrder) {
  // Both entries share id 5; lookup by id returns 'a', first in name order, not 'b', first in the
  // file.
  temp_file file("{\"default\":\"b\",\"room_list\":{\"b\":" + entry(5) + ",\"a\":" + entry(5) +
                 "}}");
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_EQ(manager(lib).get_room_layout(5)->name, "a");
}

TEST(RoomConfigurationTest, FaultyEntryIsKeptAndDoesNotSelectTheFallback) {
  // The 'broken' entry lacks 'desc'. It logs the presence message and the out-of-range failure,
  // yet stays in the list with what was read before the failure: id 3 and its defaultStates. The
  // failure belongs to one entry, not the document, so the default 'good' is used and no fallback
  // line appears.
  const std::string broken =
      R"({"id":3,"allowParticipantStacking":true,"openRoom":false,)"
      R"("centerPoint":{"x":0,"y":0,"z":0},"seats":[],"defaultStates":{"HVN_CONTROL_MUTE_ENABLE":1}})";
  temp_file file("{\"default\":\"good\",\"room_list\":{\"broken\":" + broken +
                 ",\"good\":" + entry(1) + "}}");
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_THAT(
      construction_messages(sink),
      ElementsAre("A Room in the Room Configuration file is missing its 'desc' property",
                  "\n Failed to initialize room layout because: [json.exception.out_of_range.403] "
                  "key 'desc' not found."));
  const auto& layouts = manager(lib).get_layouts();
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(layouts[0]->name, "broken");
  EXPECT_EQ(layouts[0]->id, 3);  // read before the failure
  EXPECT_EQ(layouts[0]->defaultStates.size(), 1u);
  EXPECT_TRUE(layouts[0]->seats.empty());
  EXPECT_EQ(manager(lib).get_default_layout()->name, "good");
}

// A document nested deeper than 64 levels is refused while it is parsed:
// copying or serialising it afterwards would recurse once per level.
TEST(RoomConfigurationTest, DeepDocumentSelectsTheFallback) {
  // 62 nested arrays under the top object, room_list and entry 'a' make 65 levels, one past the
  // limit; the unclosed document ends before any bracket closes.
  const std::string deep = nested_arrays(100000);
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"in an ignored key", "{\"default\":\"a\",\"deep\":" + deep + ",\"room_list\":{\"a\":" +
                                entry(1) + "}}"},
      {"inside a layout entry",
       "{\"default\":\"a\",\"room_list\":{\"a\":{\"extra\":" + deep + "," + entry(1).substr(1) +
           "}}"},
      {"one level too many inside an entry",
       "{\"default\":\"a\",\"room_list\":{\"a\":{\"extra\":" + nested_arrays(62) + "," +
           entry(1).substr(1) + "}}"},
      {"unclosed", "{\"default\":\"a\",\"deep\":" + std::string(100000, '[')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_file file(c.content);
    log_capture sink(HVN_LOG_WARNING);
    // Runs on the 256 KiB thread, so passing also shows that nothing recursed once per level.
    run_on_small_stack([&] {
      library lib(file.path());
      ASSERT_NE(lib.handle(), nullptr);
      EXPECT_EQ(lib.result(), HVN_ERROR_NONE);
      EXPECT_STREQ(hvn_get_json_all_room_layouts(lib.handle()), fallback_document);
      EXPECT_EQ(manager(lib).get_layouts().size(), 1u);
    });
    // The depth message names the limit, then fallback_line follows, with nothing from layout
    // parsing.
    EXPECT_THAT(construction_messages(sink),
                ElementsAre("The Room Configuration file is nested deeper than 64 levels",
                            fallback_line));
  }
}

// 64 levels in all, counting the top object, "room_list" and the entry.
TEST(RoomConfigurationTest, DocumentAtTheDepthLimitIsRead) {
  // 61 arrays plus the top object, room_list and entry 'a' make 64 levels; substr(1) drops the
  // entry's opening brace, so 'extra' is joined in as the first key of the same object.
  const std::string inner = nested_arrays(61);
  temp_file file("{\"default\":\"a\",\"room_list\":{\"a\":{\"extra\":" + inner + "," +
                 entry(1).substr(1) + "}}");
  log_capture sink(HVN_LOG_WARNING);
  library lib(file.path());
  ASSERT_NE(lib.handle(), nullptr);
  EXPECT_THAT(construction_messages(sink), IsEmpty());
  EXPECT_EQ(manager(lib).get_default_layout()->name, "a");
  // The nested arrays survive parsing and serialisation whole under 'extra'.
  EXPECT_NE(std::string(hvn_get_json_all_room_layouts(lib.handle())).find("\"extra\":" + inner),
            std::string::npos);
}
