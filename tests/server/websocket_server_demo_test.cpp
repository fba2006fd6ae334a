// Demo playback: WAV files fed in real time into demo participants, heard
// sample-exact by a listener; refusals of files that are not WAV files or
// not regular files; stopping and the bound on feeders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/log_capture.h"
#include "halvorn.h"
#include "server/halvorn_websocket_server.h"
#include "server/support/server_host.h"

using ::testing::HasSubstr;

namespace {

constexpr float kMono = 0.70710677f;
constexpr int kLimiterDelay = 9;  // samples at 48 kHz
// A track no test waits for to end: one minute at 48 kHz, in 10 ms blocks.
constexpr int kMinute = 48000 * 60;
constexpr int kMinuteBlocks = kMinute / 480;

std::string le16(int v) { return {static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)}; }
std::string le32(uint32_t v) { return le16(static_cast<int>(v & 0xffff)) + le16(static_cast<int>(v >> 16)); }

// A canonical 16-bit PCM WAV file.
std::string wav(int rate, int channels, const std::vector<int16_t>& samples) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) +
                    le32(static_cast<uint32_t>(rate)) +
                    le32(static_cast<uint32_t>(rate * channels * 2)) + le16(channels * 2) +
                    le16(16) + "data" + le32(data);
  for (int16_t s : samples) out += le16(s);
  return out;
}

class WebsocketServerDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("ws.json"), "{}");
    hvn_error_code result = HVN_ERROR_NONE;
    handle = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(hvn_create_room(handle, 1), HVN_ERROR_NONE);
    ASSERT_EQ(hvn_add_participant(handle, 1, 2, "listener", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
    server = std::make_unique<hvn_websocket_server>(dir.file("ws.json").c_str());
    server->handle = handle;
    EXPECT_THAT(serve(R"({"Command":"add_demo_participant","demo_name":"demo","number_channels":1,)"
                      R"("participant_id":-5,"room_id":1,"sampling_rate":48000})"),
                HasSubstr(R"("Status":"OK")"));
  }
  void TearDown() override {
    server.reset();
    hvn_destroy_library(handle);
  }
  std::string serve(const std::string& text) {
    bool to_all = false;
    return server->parse_incoming_message(text, &to_all);
  }
  std::string play(const std::string& path, int participant = -5) {
    nlohmann::json request = {{"Command", "play_audio_file"},
                              {"file_path", path},
                              {"participant_id", participant},
                              {"room_id", 1}};
    return serve(request.dump());
  }
  // The feeders' closing INFO lines, once there are `count` of them. The
  // bound only ends a failing test: a feeder that must end logs its line.
  static std::vector<std::string> finished_lines(const log_capture& sink, size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> lines;
      for (const auto& m : sink.messages(HVN_LOG_INFO))
        if (m.rfind("In ", 0) == 0 && m.find("successfully read in") != std::string::npos)
          lines.push_back(m);
      if (lines.size() >= count || std::chrono::steady_clock::now() > give_up) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static std::string finished_line(const log_capture& sink) {
    const auto lines = finished_lines(sink, 1);
    return lines.empty() ? "" : lines.front();
  }
  // Waits until the listener hears the demo participant: its feeder runs.
  void wait_for_first_block() {
    std::vector<float> out(2 * 480);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hvn_output_audio_float(handle, 1, 2, out.data()) == HVN_ERROR_NO_INPUT_AUDIO &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The number of blocks a closing line reports.
  static int blocks_of(const std::string& line) {
    double seconds = 0;
    int blocks = -1;
    std::sscanf(line.c_str(), "In %lf seconds we successfully read in %d", &seconds, &blocks);
    return blocks;
  }

  scratch_dir dir;
  hvn_handle handle = nullptr;
  std::unique_ptr<hvn_websocket_server> server;
};

}  // namespace

// The file's samples reach the listener exactly: mono at 0.7071 into both
// ears, 9 samples late (the limiter's look-ahead), the last partial block
// completed with silence, one block per 10 ms period, and the feeder ends
// at the end of the file.
TEST_F(WebsocketServerDemo, WavFileIsHeardSampleExact) {
  constexpr int frames = 480 * 10 + 123;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-12000, 12000);
  std::vector<int16_t> samples(frames);
  for (auto& s : samples) s = static_cast<int16_t>(value(random));
  write_file(dir.file("track.wav"), wav(48000, 1, samples));

  log_capture sink(HVN_LOG_INFO);
  EXPECT_THAT(play(dir.file("track.wav")), HasSubstr(R"("Status":"OK")"));
  const std::string line = finished_line(sink);
  ASSERT_FALSE(line.empty());
  double seconds = 0;
  int blocks = 0, frame_size = 0, rate = 0, participant = 0;
  ASSERT_EQ(std::sscanf(line.c_str(),
                        "In %lf seconds we successfully read in %d frames of size %d at sampling "
                        "rate %d into participant %d ",
                        &seconds, &blocks, &frame_size, &rate, &participant),
            5)
      << line;
  EXPECT_EQ(blocks, 11);
  EXPECT_EQ(frame_size, 480);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(participant, -5);
  // Eleven pushes, paced by absolute deadlines: never faster than ten
  // periods. How much slower depends on the machine's load alone.
  EXPECT_GE(seconds, 0.100);
  std::printf("[ figures  ] 11 blocks of 10 ms played in %.3f s\n", seconds);

  std::vector<float> out(2 * 480);
  std::vector<float> left, right;
  for (int block = 0; block < 12; ++block) {
    const hvn_error_code r = hvn_output_audio_float(handle, 1, 2, out.data());
    if (block < 11) {
      ASSERT_EQ(r, HVN_ERROR_NONE) << "block " << block;
    }
    left.insert(left.end(), out.begin(), out.begin() + 480);
    right.insert(right.end(), out.begin() + 480, out.end());
  }
  for (size_t i = 0; i < left.size(); ++i) {
    const long source = static_cast<long>(i) - kLimiterDelay;
    const float want =
        source < 0 || source >= frames ? 0.0f : samples[static_cast<size_t>(source)] / 32768.0f * kMono;
    ASSERT_NEAR(left[i], want, 1e-6f) << "sample " << i;
    ASSERT_NEAR(right[i], want, 1e-6f) << "sample " << i;
  }
}

TEST_F(WebsocketServerDemo, OnlyRegularWavFilesArePlayed) {
  write_file(dir.file("secret.txt"), "password=hunter2\n" + std::string(200, 'x'));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  write_file(dir.file("short.wav"), std::string("RIFF\0\0\0\0WAVE", 12));
  write_file(dir.file("44100.wav"), wav(44100, 1, std::vector<int16_t>(480)));
  write_file(dir.file("stereo.wav"), wav(48000, 2, std::vector<int16_t>(960)));
  const struct {
    std::string path;
    int participant;
    int code;
  } cases[] = {
      {dir.file("missing.wav"), -5, HVN_ERROR_INVALID_VALUE},
      {dir.file("secret.txt"), -5, HVN_ERROR_INVALID_VALUE},
      {dir.file("fifo"), -5, HVN_ERROR_INVALID_VALUE},  // no writer: must not block
      {dir.path, -5, HVN_ERROR_INVALID_VALUE},          // a directory
      {"/dev/zero", -5, HVN_ERROR_INVALID_VALUE},
      {dir.file("short.wav"), -5, HVN_ERROR_SAMPLE_RATE},  // header cut short: rate 0
      {dir.file("44100.wav"), -5, HVN_ERROR_SAMPLE_RATE},
      {dir.file("stereo.wav"), -5, HVN_ERROR_NUM_CHANNELS},
      {dir.file("44100.wav"), -6, HVN_ERROR_INVALID_PARTICIPANT_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = nlohmann::json::parse(play(c.path, c.participant));
    EXPECT_EQ(reply["Error Code"], c.code);
    EXPECT_EQ(reply["Error Description"],
              std::string(hvn_error_code_to_string(static_cast<hvn_error_code>(c.code))));
  }
  // Nothing was queued for the listener.
  std::vector<float> out(2 * 480);
  EXPECT_EQ(hvn_output_audio_float(handle, 1, 2, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
}

// stop_audio_file ends the track and drops what it had queued. The track
// lasts a minute, so that only a stop that works ends it early, however
// slowly the machine runs the test.
TEST_F(WebsocketServerDemo, StopEndsTheTrackAndFlushes) {
  write_file(dir.file("long.wav"), wav(48000, 1, std::vector<int16_t>(kMinute, 1000)));
  log_capture sink(HVN_LOG_INFO);
  ASSERT_THAT(play(dir.file("long.wav")), HasSubstr(R"("Status":"OK")"));
  wait_for_first_block();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // more are queued
  EXPECT_THAT(serve(R"({"Command":"stop_audio_file","participant_id":-5,"room_id":1})"),
              HasSubstr(R"("Status":"OK")"));
  // The feeder has ended when the stop returns.
  const auto lines = finished_lines(sink, 0);
  ASSERT_EQ(lines.size(), 1u);
  const int blocks = blocks_of(lines[0]);
  EXPECT_GT(blocks, 0);
  EXPECT_LT(blocks, kMinuteBlocks);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::vector<float> out(2 * 480);
  EXPECT_EQ(hvn_output_audio_float(handle, 1, 2, out.data()), HVN_ERROR_NO_INPUT_AUDIO);
}

// At most 64 feeders; the next is refused with a description, and every
// feeder is joined when the handle goes, while they still play.
TEST_F(WebsocketServerDemo, FeedersAreBounded) {
  write_file(dir.file("long.wav"), wav(48000, 1, std::vector<int16_t>(kMinute, 100)));
  log_capture sink(HVN_LOG_INFO);
  for (int i = 0; i < 64; ++i)
    ASSERT_THAT(play(dir.file("long.wav")), HasSubstr(R"("Status":"OK")")) << i;
  const auto reply = nlohmann::json::parse(play(dir.file("long.wav")));
  EXPECT_EQ(reply["Error Code"], HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(reply["Error Description"],
            "A demo track cannot be started: 64 demo tracks are playing already");
  // Removing the participant ends them at their next push, long before the
  // end of their track; then there is room for more.
  EXPECT_THAT(serve(R"({"Command":"remove_demo_participant","participant_id":-5,"room_id":1})"),
              HasSubstr(R"("Status":"OK")"));
  const auto lines = finished_lines(sink, 64);
  ASSERT_EQ(lines.size(), 64u);
  for (const auto& line : lines) EXPECT_LT(blocks_of(line), kMinuteBlocks) << line;
  EXPECT_THAT(serve(R"({"Command":"add_demo_participant","demo_name":"demo","number_channels":1,)"
                    R"("participant_id":-5,"room_id":1,"sampling_rate":48000})"),
              HasSubstr(R"("Status":"OK")"));
  // A feeder logs its line just before its thread ends, so the place may
  // take a moment to come free.
  std::string started;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    started = play(dir.file("long.wav"));
  } while (started.find(R"("Status":"OK")") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up);
  EXPECT_THAT(started, HasSubstr(R"("Status":"OK")"));
  // TearDown destroys the server and the handle while this one plays.
}

// The server goes while a track plays: the feeder is ended, not waited for
// until its track is over.
TEST_F(WebsocketServerDemo, HandleDestroyedDuringPlayback) {
  write_file(dir.file("long.wav"), wav(48000, 1, std::vector<int16_t>(kMinute, 100)));
  log_capture sink(HVN_LOG_INFO);
  ASSERT_THAT(play(dir.file("long.wav")), HasSubstr(R"("Status":"OK")"));
  wait_for_first_block();
  server.reset();
  const auto lines = finished_lines(sink, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(blocks_of(lines[0]), kMinuteBlocks);
}
