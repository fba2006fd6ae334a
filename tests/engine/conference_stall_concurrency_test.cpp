// Listeners stopped in the middle of reading a talker's block (as
// low-priority threads descheduled there would be) while the talker and the
// room's other listener go on through the C interface.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "engine/support/thread_state.h"
#include "engine/support/watchdog.h"
#include "halvorn.h"
#include "spatial/halvorn_talker_stream.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRoom = 1;
constexpr int kFrames = 480;
constexpr int kTalker = 1;
constexpr int kSteady = 9;
constexpr int kFirstStopped = 10;
constexpr float kMonoGain = 0.70710677f;
constexpr float kStep = 1e-4f;
// The blocks a talker keeps: a second of them and a margin.
constexpr int kRing = 100 + 8;
constexpr int kSpares = halvorn::talker_stream::spare_buffers;

// A thread that sets stops_here stops inside its next pin, until let go.
std::atomic<int> stopped{0};
std::atomic<bool> let_go{false};
thread_local bool stops_here = false;

void stop_inside_read(const halvorn::talker_stream&, uint64_t) {
  if (!stops_here) return;
  stops_here = false;
  stopped.fetch_add(1);
  stopped.notify_all();
  let_go.wait(false);
}

// Which block a bypassed listener heard: the talker sends (k + 1) x kStep
// in its block k.
int heard_block(const std::vector<float>& out) {
  return static_cast<int>(std::lround(out[7] / (kStep * kMonoGain))) - 1;
}

class ConferenceStall : public ::testing::Test {
 protected:
  void SetUp() override {
    h = lib.handle();
    ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
    for (int listener = kSteady; listener < kFirstStopped + kSpares + 1; ++listener) {
      ASSERT_EQ(hvn_add_participant(h, kRoom, listener, "listener",
                                    {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
                HVN_ERROR_NONE);
      ASSERT_EQ(
          hvn_set_participant_state(h, kRoom, listener, HVN_CONTROL_STEREO_BYPASS_ENABLE, 1),
          HVN_ERROR_NONE);
    }
    ASSERT_EQ(hvn_add_participant(h, kRoom, kTalker, "talker",
                                  {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
              HVN_ERROR_NONE);
    stopped.store(0);
    let_go.store(false);
    halvorn::talker_stream::set_pin_pause_for_tests(stop_inside_read);
  }
  void TearDown() override { halvorn::talker_stream::set_pin_pause_for_tests(nullptr); }

  hvn_error_code talk() {
    in.assign(kFrames, static_cast<float>(sent + 1) * kStep);
    ++sent;
    return hvn_input_audio_float(h, kRoom, kTalker, in.data(), kFrames);
  }
  void steady_listens() {
    if (hvn_output_audio_float(h, kRoom, kSteady, steady_out.data()) == HVN_ERROR_NONE)
      steady_heard.push_back(heard_block(steady_out));
  }
  // Listener i takes blocks 0 to i - 1, then stops inside its read of block
  // i; returns once all of them are stopped.
  void stop_listeners(int count) {
    results.assign(static_cast<size_t>(count), HVN_ERROR_NONE);
    outs.assign(static_cast<size_t>(count), std::vector<float>(2 * kFrames, 1.0f));
    for (int i = 0; i < count; ++i) {
      listeners.emplace_back([this, i] {
        std::vector<float>& out = outs[static_cast<size_t>(i)];
        for (int k = 0; k < i; ++k) hvn_output_audio_float(h, kRoom, kFirstStopped + i, out.data());
        stops_here = true;
        results[static_cast<size_t>(i)] =
            hvn_output_audio_float(h, kRoom, kFirstStopped + i, out.data());
      });
      for (int now = stopped.load(); now < i + 1; now = stopped.load()) stopped.wait(now);
    }
  }
  void let_listeners_go() {
    let_go.store(true);
    let_go.notify_all();
    for (auto& t : listeners) t.join();
  }

  library lib;
  hvn_handle h = nullptr;
  int sent = 0;
  std::vector<float> in, steady_out = std::vector<float>(2 * kFrames);
  std::vector<int> steady_heard;
  std::vector<std::thread> listeners;
  std::vector<hvn_error_code> results;
  std::vector<std::vector<float>> outs;
};

}  // namespace

TEST_F(ConferenceStall, AListenerStoppedInsideItsReadHoldsUpNoTalker) {
  log_capture log(HVN_LOG_WARNING);
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(talk(), HVN_ERROR_NONE);
    steady_listens();
  }
  int returned = 0;
  with_watchdog(120s, [&] {
    stop_listeners(1);
    // Three times round the talker's ring while that listener is stopped
    // with its pin counted on block 0: a talker that waited for it would
    // never come back from its first input call of the second lap.
    for (int k = 0; k < 3 * kRing; ++k, ++returned) {
      ASSERT_EQ(talk(), HVN_ERROR_NONE);
      steady_listens();
    }
    let_listeners_go();
  });
  EXPECT_EQ(returned, 3 * kRing);
  // The steady listener heard every block, in order.
  ASSERT_EQ(steady_heard.size(), static_cast<size_t>(sent));
  for (int k = 0; k < sent; ++k) ASSERT_EQ(steady_heard[k], k);
  // The stopped listener's block had gone when it looked: dropped, and
  // nothing else was mixed in its place.
  EXPECT_EQ(results[0], HVN_ERROR_NO_INPUT_AUDIO);
  for (float v : outs[0]) ASSERT_EQ(v, 0.0f);
  // Next it hears the oldest block within its second; only its own oldest
  // audio was lost.
  std::vector<float> out(2 * kFrames);
  ASSERT_EQ(hvn_output_audio_float(h, kRoom, kFirstStopped, out.data()), HVN_ERROR_NONE);
  EXPECT_EQ(heard_block(out), sent - 100);
  EXPECT_EQ(out[7], out[kFrames + 300]);
  for (const std::string& w : log.messages(HVN_LOG_WARNING)) {
    EXPECT_EQ(w.find("could not send"), std::string::npos) << w;
    EXPECT_EQ(w.find("Participant " + std::to_string(kSteady) + " "), std::string::npos) << w;
  }
}

// One listener more than the talker has spare buffers, each stopped in a
// different one of its oldest blocks: the talker still never waits, but
// once the spares are gone its blocks are not sent (rather than written
// over a block being read), and a WARNING says so.
TEST_F(ConferenceStall, MoreListenersStoppedThanSparesWithholdTheTalkersBlocks) {
  log_capture log(HVN_LOG_WARNING);
  for (int k = 0; k < kSpares + 1; ++k) {
    ASSERT_EQ(talk(), HVN_ERROR_NONE);
    steady_listens();
  }
  int returned = 0;
  with_watchdog(120s, [&] {
    stop_listeners(kSpares + 1);
    for (int k = 0; k < 2 * kRing; ++k, ++returned) {
      ASSERT_EQ(talk(), HVN_ERROR_NONE);
      steady_listens();
    }
    let_listeners_go();
  });
  EXPECT_EQ(returned, 2 * kRing);
  // The spares carried the talker past the stopped listeners' slots until
  // the last of them; from there on nothing was sent.
  const int last_sent = kRing + kSpares - 1;
  ASSERT_EQ(steady_heard.size(), static_cast<size_t>(last_sent + 1));
  for (int k = 0; k <= last_sent; ++k) ASSERT_EQ(steady_heard[k], k);
  bool warned = false;
  for (const std::string& w : log.messages(HVN_LOG_WARNING))
    warned = warned || (w.find("Participant " + std::to_string(kTalker) + " could not send") !=
                        std::string::npos);
  EXPECT_TRUE(warned);
  // Every stopped listener found its block gone and mixed nothing.
  for (int i = 0; i < kSpares + 1; ++i) {
    EXPECT_EQ(results[static_cast<size_t>(i)], HVN_ERROR_NO_INPUT_AUDIO) << i;
    for (float v : outs[static_cast<size_t>(i)]) ASSERT_EQ(v, 0.0f) << i;
  }
  // Let go, the talker's next block goes out again.
  ASSERT_EQ(talk(), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_output_audio_float(h, kRoom, kSteady, steady_out.data()), HVN_ERROR_NONE);
  EXPECT_EQ(heard_block(steady_out), sent - 1);
}

// A room created while a listener is stopped inside its read (holding the
// handle shared, as a descheduled low-priority listener would) waits for
// that listener, but the calls that come after it do not: the talker, the
// steady listener and a query go on, and the room appears once the stopped
// listener has finished.
TEST_F(ConferenceStall, ARoomCreatedMeanwhileHoldsUpNoCallBehindIt) {
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(talk(), HVN_ERROR_NONE);
    steady_listens();
  }
  std::atomic<bool> created{false};
  int rooms = 0;
  with_watchdog(120s, [&] {
    stop_listeners(1);
    std::atomic<pid_t> creator_tid{0};
    std::thread creator([&] {
      creator_tid = ::gettid();
      EXPECT_EQ(hvn_create_room(h, kRoom + 1), HVN_ERROR_NONE);
      created = true;
    });
    wait_until_asleep(creator_tid);  // queued behind the stopped listener
    // Were these queued behind the creator, they would wait for the stopped
    // listener, which waits for this thread: the watchdog would end it.
    // (Expectations, not assertions: returning here would leave the creator
    // joinable and end the program.)
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(talk(), HVN_ERROR_NONE);
      steady_listens();
      EXPECT_EQ(hvn_get_room_count(h, &rooms), HVN_ERROR_NONE);
    }
    EXPECT_FALSE(created.load());
    EXPECT_EQ(rooms, 1);
    let_listeners_go();
    creator.join();
  });
  EXPECT_TRUE(created.load());
  ASSERT_EQ(hvn_get_room_count(h, &rooms), HVN_ERROR_NONE);
  EXPECT_EQ(rooms, 2);
  ASSERT_EQ(steady_heard.size(), static_cast<size_t>(sent));
  for (int k = 0; k < sent; ++k) ASSERT_EQ(steady_heard[k], k);
}
