// Talkers and listeners on their own threads while other threads change the
// room around them: joining, leaving, rejoining with the same id, moving,
// seating, controls, flushes and layout switches.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/library_fixture.h"
#include "halvorn.h"

namespace {

// Two layouts. "open" (id 1) allows stacking and has a single seat. "round" (id 2) has three
// seats, no stacking, and a default master gain of 90. The seat thread switches between the two,
// so seat numbers and default states change underneath the other threads.
const char* const layouts = R"({"default":"open","room_list":{
  "open":{"id":1,"desc":"","allowParticipantStacking":true,"openRoom":true,
          "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":0}]},
  "round":{"id":2,"desc":"","allowParticipantStacking":false,"stackDelta":20,"openRoom":false,
           "centerPoint":{"x":0,"y":0,"z":0},
           "seats":[{"x":-100,"y":0,"z":0},{"x":0,"y":0,"z":-100},{"x":100,"y":0,"z":0}],
           "defaultStates":{"HVN_CONTROL_MASTER_GAIN":90}}}})";

constexpr int kRoom = 1;
constexpr int kFrames = 480;

// Reads the newcomer back through the handle from inside its event, under
// the shared room lock, while layout switches queue for it exclusively.
class reading_listener : public hvn_event_manager {
 public:
  // The handle is kept so the callback can call back into the library.
  explicit reading_listener(hvn_handle handle) : handle_(handle) {}
  // Fires for every added participant, including each joiner round. A failed seat or master-gain
  // read for the newcomer counts as one failure.
  void add_participant_event(int room_id, int participant_id, const char*,
                             hvn_participant_configuration) override {
    hvn_seat seat;
    int value;
    if (hvn_get_participant_seat(handle_, room_id, participant_id, &seat) != HVN_ERROR_NONE ||
        hvn_get_participant_state(handle_, room_id, participant_id, HVN_CONTROL_MASTER_GAIN,
                                  &value) != HVN_ERROR_NONE)
      failures.fetch_add(1);
  }
  // Atomic because the callback runs on whichever thread adds the participant: the main thread or
  // the joiner.
  std::atomic<int> failures{0};

 private:
  hvn_handle handle_;
};

// Linear scan over the few accepted codes of one call.
bool one_of(hvn_error_code code, std::initializer_list<hvn_error_code> allowed) {
  for (hvn_error_code a : allowed)
    if (code == a) return true;
  return false;
}

}  // namespace

TEST(ConferenceConcurrencyTest, AudioFlowsWhileTheRoomChanges) {
  temp_file file(layouts);
  library lib(file.path());
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
  reading_listener reader(h);
  // Registered before anyone joins, so every later add goes through the reader.
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&reader)), HVN_ERROR_NONE);

  // Steady talkers 1 to 3 (one of them stereo), steady listeners 10 and 11.
  ASSERT_EQ(hvn_add_participant(h, kRoom, 1, "t1", {48000, 1, 1}), HVN_ERROR_NONE);
  // The talker at 16000 Hz sends 160 frames per block, ten milliseconds like the others, as its
  // row in the table below shows.
  ASSERT_EQ(hvn_add_participant(h, kRoom, 2, "t2", {16000, 1, 1}), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, kRoom, 3, "t3", {48000, 2, 2}), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, kRoom, 10, "l10", {48000, 1, 3}), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, kRoom, 11, "l11", {48000, 2, 1}), HVN_ERROR_NONE);

  // Each talker sends this many blocks; their end sets when everything else stops.
  constexpr int kPeriods = 300;
  std::atomic<int> unexpected{0};
  std::atomic<int> heard_blocks{0};
  // Read at the top of each listener iteration and each changer round, so those threads finish the
  // work in hand before stopping.
  std::atomic<bool> talking{true};
  std::vector<std::thread> threads;

  const struct {
    int id, frames, channels;
  } talkers[] = {{1, 480, 1}, {2, 160, 1}, {3, 480, 2}};
  for (const auto& t : talkers) {
    // t is captured by value because the loop variable changes.
    threads.emplace_back([&, t] {
      // Only the first t.frames samples get the sine each period. For the stereo talker the rest
      // stay zero from construction.
      std::vector<float> block(static_cast<size_t>(t.frames * t.channels));
      for (int period = 0; period < kPeriods; ++period) {
        for (int i = 0; i < t.frames; ++i)
          block[i] = 0.2f * std::sin(0.05f * static_cast<float>(period * t.frames + i));
        if (hvn_input_audio_float(h, kRoom, t.id, block.data(), t.frames) != HVN_ERROR_NONE)
          unexpected.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  for (int listener : {10, 11}) {
    threads.emplace_back([&, listener] {
      // Large enough for listener 11's two channels of 480 frames.
      std::vector<double> out(2 * kFrames);
      while (talking.load()) {
        const hvn_error_code r = hvn_output_audio_double(h, kRoom, listener, out.data());
        if (r == HVN_ERROR_NONE) heard_blocks.fetch_add(1);
        // HVN_ERROR_NO_INPUT_AUDIO is tolerated, since a pull can come before any block is queued.
        if (!one_of(r, {HVN_ERROR_NONE, HVN_ERROR_NO_INPUT_AUDIO})) unexpected.fetch_add(1);
        // Every sample of the buffer is checked, whatever the return code.
        for (double v : out)
          if (!std::isfinite(v)) unexpected.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  // Joiners that also talk and listen, leave and come back with the same id.
  threads.emplace_back([&] {
    std::vector<int16_t> in(2 * kFrames), out(2 * kFrames);
    for (int round = 0; talking.load(); ++round) {
      // Ids 20 to 23 in turn. Each is removed at the end of its round, so every fourth round
      // rejoins with an id that was in the room before.
      const int id = 20 + round % 4;
      // Odd rounds join in stereo at 48000 Hz (480 frames), even rounds in mono at 24000 Hz (240
      // frames). At most 480 × 2 samples, which fits the buffers.
      const hvn_participant_configuration c{round % 2 ? 48000 : 24000, 1 + round % 2, 1};
      const int frames = c.input_sampling_rate / 100;
      if (hvn_add_participant(h, kRoom, id, "joiner", c) != HVN_ERROR_NONE) unexpected.fetch_add(1);
      for (int k = 0; k < 3; ++k) {
        const hvn_error_code a = hvn_input_audio_short(h, kRoom, id, in.data(), frames);
        const hvn_error_code b = hvn_output_audio_short(h, kRoom, id, out.data());
        if (a != HVN_ERROR_NONE || !one_of(b, {HVN_ERROR_NONE, HVN_ERROR_NO_INPUT_AUDIO}))
          unexpected.fetch_add(1);
      }
      // x runs from -100 to 99 over 200 rounds; alongside success only HVN_ERROR_INVALID_CONTROL
      // is tolerated.
      const hvn_error_code moved =
          hvn_set_participant_position(h, kRoom, id, {round % 200 - 100, 0, 50}, {round % 90, 0});
      if (!one_of(moved, {HVN_ERROR_NONE, HVN_ERROR_INVALID_CONTROL})) unexpected.fetch_add(1);
      if (hvn_remove_participant(h, kRoom, id) != HVN_ERROR_NONE) unexpected.fetch_add(1);
    }
  });
  // Seats, controls, flushes and layout switches on the steady participants.
  threads.emplace_back([&] {
    for (int round = 0; talking.load(); ++round) {
      // Seats 1 to 3 for participants 1 to 3 in turn. HVN_ERROR_INVALID_VALUE is tolerated because
      // the layout in force keeps changing.
      const int id = 1 + round % 3;
      const hvn_error_code seat = hvn_set_participant_seat(h, kRoom, id, 1 + round % 3);
      if (!one_of(seat, {HVN_ERROR_NONE, HVN_ERROR_INVALID_VALUE})) unexpected.fetch_add(1);
      // Gains cycle from 0 to 100.
      if (hvn_set_participant_state(h, kRoom, 11, HVN_CONTROL_MASTER_GAIN, round % 101) !=
              HVN_ERROR_NONE ||
          hvn_set_all_participants_state(h, kRoom, HVN_CONTROL_WHISPER_ROOM, 0) !=
              HVN_ERROR_NONE ||
          hvn_flush_data(h, kRoom, 3) != HVN_ERROR_NONE)
        unexpected.fetch_add(1);
      int azimuth, elevation, distance;
      if (hvn_get_participant_spherical(h, kRoom, 10, 1, &azimuth, &elevation, &distance) !=
          HVN_ERROR_NONE)
        unexpected.fetch_add(1);
      // Every fifth round alternates the layouts: round 0 picks 1, round 5 picks 2, round 10 picks
      // 1.
      if (round % 5 == 0 && hvn_set_room_layout(h, kRoom, 1 + (round / 5) % 2) != HVN_ERROR_NONE)
        unexpected.fetch_add(1);
      std::this_thread::yield();
    }
  });

  // The talkers were started first and occupy threads 0 to 2. They must all finish before talking
  // is cleared; otherwise the listeners and changers would stop while audio still flows.
  for (int t = 0; t < 3; ++t) threads[t].join();
  talking.store(false);
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(reader.failures.load(), 0);
  EXPECT_GT(heard_blocks.load(), 0);
  int count = 0;
  ASSERT_EQ(hvn_get_participant_count(h, kRoom, &count), HVN_ERROR_NONE);
  // Only the five steady participants remain. A joiner round runs to its removal before it checks
  // the flag again.
  EXPECT_EQ(count, 5);
}
