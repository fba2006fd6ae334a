// A listener stopped in the middle of reading a talker's block (as a
// low-priority thread descheduled there would be) while the talker and the
// room's other listener go on through the C interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "engine/support/watchdog.h"
#include "halvorn.h"
#include "spatial/halvorn_talker_stream.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRoom = 1;
constexpr int kFrames = 480;
constexpr int kTalker = 1;
constexpr int kStopped = 10;
constexpr int kSteady = 11;
constexpr float kMonoGain = 0.70710677f;
constexpr float kStep = 1e-4f;
// The blocks a talker keeps: a second of them and a margin.
constexpr int kRing = 100 + 8;

// Stops the one thread that asks for it inside its first pin, until let go.
std::atomic<bool> stop_armed{false};
std::atomic<bool> stopped{false};
std::atomic<bool> let_go{false};
thread_local bool stops_here = false;

void stop_inside_read(const halvorn::talker_stream&, uint64_t) {
  if (!stops_here || !stop_armed.exchange(false)) return;
  stopped.store(true);
  stopped.notify_all();
  let_go.wait(false);
}

// Which block a bypassed listener heard: the talker sends (k + 1) x kStep
// in its block k.
int heard_block(const std::vector<float>& out) {
  return static_cast<int>(std::lround(out[7] / (kStep * kMonoGain))) - 1;
}

}  // namespace

TEST(ConferenceStallConcurrency, AListenerStoppedInsideItsReadHoldsUpNoTalker) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
  for (int listener : {kStopped, kSteady}) {
    ASSERT_EQ(hvn_add_participant(h, kRoom, listener, "listener",
                                  {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
    ASSERT_EQ(hvn_set_participant_state(h, kRoom, listener, HVN_CONTROL_STEREO_BYPASS_ENABLE, 1),
              HVN_ERROR_NONE);
  }
  ASSERT_EQ(hvn_add_participant(h, kRoom, kTalker, "talker", {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
            HVN_ERROR_NONE);
  log_capture log(HVN_LOG_WARNING);
  halvorn::talker_stream::set_pin_pause_for_tests(stop_inside_read);

  int sent = 0;
  std::vector<float> in(kFrames), steady_out(2 * kFrames);
  std::vector<int> steady_heard;
  const auto talk = [&] {
    in.assign(kFrames, static_cast<float>(sent + 1) * kStep);
    const hvn_error_code r = hvn_input_audio_float(h, kRoom, kTalker, in.data(), kFrames);
    ++sent;
    return r;
  };
  const auto steady_listens = [&] {
    if (hvn_output_audio_float(h, kRoom, kSteady, steady_out.data()) == HVN_ERROR_NONE)
      steady_heard.push_back(heard_block(steady_out));
  };
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(talk(), HVN_ERROR_NONE);
    steady_listens();
  }

  hvn_error_code stopped_result = HVN_ERROR_NONE;
  std::vector<float> stopped_out(2 * kFrames, 1.0f);
  int returned = 0;
  with_watchdog(120s, [&] {
    std::thread listener([&] {
      stops_here = true;
      stop_armed.store(true);
      stopped_result = hvn_output_audio_float(h, kRoom, kStopped, stopped_out.data());
    });
    stopped.wait(false);
    // Three times round the talker's ring while that listener is stopped
    // with its pin counted on block 0: a talker that waited for it would
    // never come back from its first input call of the second lap.
    for (int k = 0; k < 3 * kRing; ++k, ++returned) {
      ASSERT_EQ(talk(), HVN_ERROR_NONE);
      steady_listens();
    }
    let_go.store(true);
    let_go.notify_all();
    listener.join();
  });
  halvorn::talker_stream::set_pin_pause_for_tests(nullptr);

  EXPECT_EQ(returned, 3 * kRing);
  // The steady listener heard every block, in order.
  ASSERT_EQ(steady_heard.size(), static_cast<size_t>(sent));
  for (int k = 0; k < sent; ++k) ASSERT_EQ(steady_heard[k], k);
  // The stopped listener's block had gone when it looked: dropped, and
  // nothing else was mixed in its place.
  EXPECT_EQ(stopped_result, HVN_ERROR_NO_INPUT_AUDIO);
  for (float v : stopped_out) ASSERT_EQ(v, 0.0f);
  // Next it hears the oldest block within its second; only its own oldest
  // audio was lost.
  ASSERT_EQ(hvn_output_audio_float(h, kRoom, kStopped, stopped_out.data()), HVN_ERROR_NONE);
  EXPECT_EQ(heard_block(stopped_out), sent - 100);
  EXPECT_EQ(stopped_out[7], stopped_out[kFrames + 300]);
  for (const std::string& w : log.messages(HVN_LOG_WARNING)) {
    EXPECT_EQ(w.find("could not send"), std::string::npos) << w;
    EXPECT_EQ(w.find("Participant " + std::to_string(kSteady) + " "), std::string::npos) << w;
  }
}
