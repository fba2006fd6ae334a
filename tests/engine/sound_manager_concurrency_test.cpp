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
#include "halvorn.h"

using namespace std::chrono_literals;

namespace {

// Ends the process when body has not returned in time: a deadlocked test
// cannot be unwound, only reported.
void with_watchdog(std::chrono::seconds limit, const std::function<void()>& body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread watchdog([&finished, limit] {
    if (finished.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "deadlock: the test did not finish within %lld s\n",
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  body();
  done.set_value();
  watchdog.join();
}

// Inside an event raised under the shared room lock, re-enters the handle
// with a shared call while another thread waits for the lock exclusively.
class reentering_listener : public hvn_event_manager {
 public:
  explicit reentering_listener(hvn_handle handle) : handle_(handle) {}

  void set_all_participants_state_event(int, hvn_audio_control, int) override {
    inside.set_value();
    writer_waiting.get_future().wait();
    std::this_thread::sleep_for(50ms);  // the writer is now blocked in its lock request
    writer_was_blocked = !writer_done.load();
    reentry_result = hvn_get_room_count(handle_, &count_seen);
  }

  std::promise<void> inside;
  std::promise<void> writer_waiting;
  std::atomic<bool> writer_done{false};
  bool writer_was_blocked = false;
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
  EXPECT_EQ(count, 2);
}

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
    for (int i = 0; i < 20; ++i) {
      late.push_back(std::make_unique<event_recorder>("L", journal));
      EXPECT_EQ(hvn_add_event_manager(h, static_cast<hvn_event_manager*>(late.back().get())),
                HVN_ERROR_NONE);
    }
    for (auto& w : workers) w.join();
    int count = 0;
    EXPECT_EQ(hvn_get_room_count(h, &count), HVN_ERROR_NONE);
    EXPECT_EQ(count, threads * rooms_per_thread / 2);
  });
  size_t from_counter = 0;
  for (const auto& e : journal.take())
    if (e.rfind("C:", 0) == 0) ++from_counter;
  EXPECT_EQ(from_counter, static_cast<size_t>(threads * rooms_per_thread * 5 / 2));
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
  EXPECT_EQ(halvorn_kit_initialization_count(), 1);
}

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
  logger->initialize(&first);
  EXPECT_EQ(first.lines + second.lines, threads * per_thread);
}
