/*
 * Drives the library's room calls from several threads at once. A listener re-enters the handle
 * with a shared call while a writer waits for the room lock. Many threads create, query and
 * destroy rooms while managers register. Audio threads hold the room map shared almost without
 * pause while one thread makes exclusive changes. Handles are also built concurrently, and the log
 * sink is swapped while threads log. The room tests run their threads inside with_watchdog, so a
 * deadlock ends the test instead of hanging it; the verdicts are result codes, counts and whether
 * a call was still blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "engine/halvorn_kit_initialization.h"
#include "engine/support/event_recorder.h"
#include "engine/support/library_fixture.h"
#include "engine/support/log_capture.h"
#include "engine/support/watchdog.h"
#include "halvorn.h"

using namespace std::chrono_literals;

namespace {

// Inside an event raised under the shared room lock, re-enters the handle
// with a shared call while another thread waits for the lock exclusively.
class reentering_listener : public hvn_event_manager {
 public:
  explicit reentering_listener(hvn_handle handle) : handle_(handle) {}

  // Runs on the thread inside hvn_set_all_participants_state. It signals that it is inside, then
  // waits until the writer thread is about to call, and sleeps so that the writer's
  // hvn_create_room is queued for the exclusive lock. It records whether that call has finished
  // yet, then makes a shared call of its own. If new shared requests queued behind the waiting
  // writer, this call would wait for a writer that itself waits for this hold, and the watchdog
  // would end the test.
  void set_all_participants_state_event(int, hvn_audio_control, int) override {
    inside.set_value();
    writer_waiting.get_future().wait();
    std::this_thread::sleep_for(50ms);  // the writer is now blocked in its lock request
    writer_was_blocked = !writer_done.load();
    reentry_result = hvn_get_room_count(handle_, &count_seen);
  }

  // The two promises order the threads: inside releases the writer's start, and writer_waiting
  // releases the listener's sleep.
  std::promise<void> inside;
  std::promise<void> writer_waiting;
  std::atomic<bool> writer_done{false};
  bool writer_was_blocked = false;
  // Starts at an error code, as count_seen starts at -1, so a re-entry that never ran cannot pass
  // as a success.
  hvn_error_code reentry_result = HVN_ERROR_HANDLE_NULL;
  int count_seen = -1;

 private:
  hvn_handle handle_;
};

}  // namespace

TEST(RoomLockConcurrencyTest, SharedReentryWhileAWriterWaits) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  reentering_listener listener(h);
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&listener)), HVN_ERROR_NONE);

  with_watchdog(20s, [&] {
    std::future<hvn_error_code> change = std::async(std::launch::async, [&] {
      return hvn_set_all_participants_state(h, 1, HVN_CONTROL_MUTE_ENABLE, 1);
    });
    listener.inside.get_future().wait();
    // The writer announces itself before its call, so the listener's sleep begins only once the
    // writer is on its way to the exclusive lock.
    std::future<hvn_error_code> writer = std::async(std::launch::async, [&] {
      listener.writer_waiting.set_value();
      const hvn_error_code result = hvn_create_room(h, 2);
      listener.writer_done = true;
      return result;
    });
    EXPECT_EQ(change.get(), HVN_ERROR_NONE);
    EXPECT_EQ(writer.get(), HVN_ERROR_NONE);
  });
  EXPECT_TRUE(listener.writer_was_blocked);
  EXPECT_EQ(listener.reentry_result, HVN_ERROR_NONE);
  EXPECT_EQ(listener.count_seen, 1);  // read before the writer's room existed
  int count = 0;
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  // The writer's room 2 joins room 1 once both calls have finished.
  EXPECT_EQ(count, 2);
}

// Four threads create 50 rooms each with ids t * 1000 + i; since i stays below 1000, no two
// threads share an id. Each thread destroys its even-numbered half again.
TEST(RoomLockConcurrencyTest, RoomChangesFromManyThreads) {
  library lib;
  const hvn_handle h = lib.handle();
  ASSERT_NE(h, nullptr);
  event_recorder::journal journal;
  event_recorder counter("C", journal);
  ASSERT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(&counter)), HVN_ERROR_NONE);
  constexpr int threads = 4, rooms_per_thread = 50;
  with_watchdog(60s, [&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < rooms_per_thread; ++i) {
          const int id = t * 1000 + i;
          EXPECT_EQ(hvn_create_room(h, id), HVN_ERROR_NONE);
          int layout = 0, count = 0;
          EXPECT_EQ(hvn_get_room_layout(h, id, &layout), HVN_ERROR_NONE);
          EXPECT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
          EXPECT_EQ(hvn_set_all_participants_state(h, id, HVN_CONTROL_MUTE_ENABLE, 0),
                    HVN_ERROR_NONE);
          if (i % 2 == 0) {
            EXPECT_EQ(hvn_destroy_room(h, id), HVN_ERROR_NONE);
          }
        }
      });
    }
    // Registration runs while the workers raise events.
    std::vector<std::unique_ptr<event_recorder>> late;
    // Twenty more managers register while the workers are raising events, so registration runs
    // beside event walks in progress.
    for (int i = 0; i < 20; ++i) {
      late.push_back(std::make_unique<event_recorder>("L", journal));
      EXPECT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(late.back().get())),
                HVN_ERROR_NONE);
    }
    for (auto& w : workers) w.join();
    int count = 0;
    EXPECT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
    // 4 threads × 50 rooms = 200 created; each thread destroys 25 of them, so 100 remain.
    EXPECT_EQ(count, threads * rooms_per_thread / 2);
  });
  // Only counter C was registered before the workers started, so only its lines have a fixed
  // total; the late L recorders may miss early events.
  size_t from_counter = 0;
  for (const auto& e : journal.take())
    if (e.rfind("C:", 0) == 0) ++from_counter;
  // Per thread there are 50 create_room, 50 set_all_participants_state and 25 destroy_room events,
  // 125 in all. Times 4 threads this gives 500, which equals 4 × 50 × 5 / 2; the layout and count
  // getters raise none.
  EXPECT_EQ(from_counter, static_cast<size_t>(threads * rooms_per_thread * 5 / 2));
}

namespace {

// Layout ids 1 and 2, so the layout switch below alternates between them.
const char* const two_layouts = R"({"default":"open","room_list":{
  "open":{"id":1,"desc":"","allowParticipantStacking":true,"openRoom":true,
          "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":0}]},
  "round":{"id":2,"desc":"","allowParticipantStacking":true,"stackDelta":20,"openRoom":false,
           "centerPoint":{"x":0,"y":0,"z":0},
           "seats":[{"x":-100,"y":0,"z":0},{"x":0,"y":0,"z":-100},{"x":100,"y":0,"z":0}]}}})";

}  // namespace

// Audio threads call input and output back to back with no pause, so the
// room map is held shared nearly all the time; another thread creates and
// destroys rooms and switches the audio room's layout. Every exclusive call
// completes; its longest wait is reported.
TEST(RoomLockConcurrencyTest, ExclusiveCallsCompleteWhileAudioRunsFlatOut) {
  temp_file file(two_layouts);
  library lib(file.path());
  const hvn_handle h = lib.handle();
  ASSERT_NE(h, nullptr);
  constexpr int kRoom = 1, kTalkers = 4, kFrames = 480, kRounds = 100;
  ASSERT_EQ(hvn_create_room(h, kRoom), HVN_ERROR_NONE);
  for (int id = 1; id <= kTalkers; ++id)
    ASSERT_EQ(hvn_add_participant(h, kRoom, id, "t", {48000, 1, HVN_PARTICIPANT_REGULAR}),
              HVN_ERROR_NONE);

  std::atomic<bool> stop{false};
  std::atomic<long> audio_calls{0};
  std::atomic<int> failures{0};
  double longest_ms = 0;
  int exclusive_calls = 0;
  with_watchdog(240s, [&] {
    std::vector<std::thread> audio;
    for (int id = 1; id <= kTalkers; ++id) {
      audio.emplace_back([&, id] {
        std::vector<float> in(kFrames, 0.1f), out(2 * kFrames);
        while (!stop.load(std::memory_order_relaxed)) {
          if (hvn_input_audio_float(h, kRoom, id, in.data(), kFrames) != HVN_ERROR_NONE)
            failures.fetch_add(1);
          const hvn_error_code r = hvn_output_audio_float(h, kRoom, id, out.data());
          // An output call answering HVN_ERROR_NO_INPUT_AUDIO is not counted as a failure; any
          // other error is.
          if (r != HVN_ERROR_NONE && r != HVN_ERROR_NO_INPUT_AUDIO) failures.fetch_add(1);
          audio_calls.fetch_add(2, std::memory_order_relaxed);
        }
      });
    }
    while (audio_calls.load() < 100) std::this_thread::yield();
    // Times one call, keeps the longest duration in milliseconds and counts the call. Only this
    // thread calls it, so longest_ms and exclusive_calls are plain variables.
    const auto timed = [&](auto call) {
      const auto t0 = std::chrono::steady_clock::now();
      const hvn_error_code r = call();
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
      if (ms > longest_ms) longest_ms = ms;
      ++exclusive_calls;
      return r;
    };
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(timed([&] { return hvn_create_room(h, 100 + i); }), HVN_ERROR_NONE);
      // With 1 + (i + 1) % 2, i = 0 gives 2 and i = 1 gives 1. Each round therefore moves the
      // audio room off the layout the previous round set, starting from default layout 1.
      EXPECT_EQ(timed([&] { return hvn_set_room_layout(h, kRoom, 1 + (i + 1) % 2); }),
                HVN_ERROR_NONE);
      EXPECT_EQ(timed([&] { return hvn_destroy_room(h, 100 + i); }), HVN_ERROR_NONE);
    }
    stop = true;
    for (auto& t : audio) t.join();
  });
  EXPECT_EQ(failures.load(), 0);
  int count = 0;
  ASSERT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
  // Each room 100 + i is destroyed in the same round it was created, so only kRoom remains.
  EXPECT_EQ(count, 1);
  std::printf("%d exclusive calls beside %ld audio calls; longest took %.2f ms\n",
              exclusive_calls, audio_calls.load(), longest_ms);
  // Recorded in whole microseconds; the duration is reported, never asserted.
  RecordProperty("longest_exclusive_us", static_cast<int>(longest_ms * 1000));
}

TEST(LibraryConcurrencyTest, HandlesConstructedAtOnceInitialiseTheKitOnce) {
  log_capture quiet(HVN_LOG_ERROR);
  std::vector<std::thread> workers;
  std::atomic<int> built{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        library lib;
        if (lib.handle() != nullptr) ++built;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(built.load(), 20);
  // 4 threads × 5 handles = 20 built. The process-wide counter must still read 1, which also
  // covers the handles earlier tests in this binary built.
  EXPECT_EQ(halvorn_kit_initialization_count(), 1);
}

// Each line logged must reach exactly one of the two sinks while the main thread swaps between
// them 500 times. The sum is then 3 × 2000 = 6000, and a line dropped or delivered twice during a
// swap changes it.
TEST(LoggerConcurrencyTest, SinkSwapsWhileOtherThreadsLog) {
  struct counting_sink : hvn_logger_handler {
    std::atomic<int> lines{0};
    void handle(hvn_log_level, const char*) override { ++lines; }
  } first, second;
  log_capture restore;
  hvn_logger* logger = hvn_logger::get_logger();
  logger->initialize(&first);
  constexpr int threads = 3, per_thread = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) hvn_logger::get_logger()->log(HVN_LOG_ERROR, "%d", t);
    });
  }
  for (int i = 0; i < 500; ++i) logger->initialize(i % 2 ? &first : &second);
  for (auto& w : workers) w.join();
  // Leaves the logger on first again before the counts are read.
  logger->initialize(&first);
  EXPECT_EQ(first.lines + second.lines, threads * per_thread);
}
