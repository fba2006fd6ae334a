#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace halvorn {

// The demo feeder threads of one server, bounded in number. A finished
// feeder is joined by the next start; stop and stop_all ask the feeders to
// end and join them. Lock order: its mutex is never held while joining or
// while a feeder runs its body.
class demo_feeders {
 public:
  // The body gets a wait that returns false once the feeder must end.
  using wait_until = std::function<bool(std::chrono::steady_clock::time_point)>;
  using body = std::function<void(const wait_until&)>;

  explicit demo_feeders(size_t max_feeders) : max_feeders(max_feeders) {}
  ~demo_feeders() { stop_all(); }
  demo_feeders(const demo_feeders&) = delete;
  demo_feeders& operator=(const demo_feeders&) = delete;

  // False when max_feeders are running; throws when a thread cannot start.
  bool start(int room_id, int participant_id, body run);
  void stop(int room_id, int participant_id);
  void stop_all();
  size_t running() const;

 private:
  struct feeder {
    int room_id = 0;
    int participant_id = 0;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread thread;
  };
  template <typename Pick>
  void stop_matching(Pick pick);
  void reap_finished();

  const size_t max_feeders;
  mutable std::mutex mutex;
  std::list<std::unique_ptr<feeder>> feeders;
};

}  // namespace halvorn
