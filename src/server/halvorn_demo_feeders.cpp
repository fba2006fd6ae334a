/*
 * Keeps one heap record per feeder thread in a list guarded by the outer mutex. Each record's
 * jthread runs the body with a wait that sleeps on the record's own condition variable. A feeder
 * marks itself done when its body returns. start first moves done records out of the list, so that
 * their destruction, which joins the thread, happens without the lock.
 */
#include "server/halvorn_demo_feeders.h"

namespace halvorn {

void demo_feeders::reap_finished() {
  std::list<std::unique_ptr<feeder>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = feeders.begin(); it != feeders.end();) {
      if ((*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = feeders.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined by the jthreads' destructors, outside the lock.
}

bool demo_feeders::start(int room_id, int participant_id, body run) {
  reap_finished();
  std::lock_guard<std::mutex> lock(mutex);
  if (feeders.size() >= max_feeders) return false;
  auto f = std::make_unique<feeder>();
  f->room_id = room_id;
  f->participant_id = participant_id;
  feeder* raw = f.get();
  f->thread = std::jthread([raw, run = std::move(run)](std::stop_token token) {
    // The predicate is always false, so only the deadline or a stop request ends the wait; the
    // result tells the body whether to go on.
    const wait_until wait = [raw, &token](std::chrono::steady_clock::time_point deadline) {
      std::unique_lock<std::mutex> hold(raw->mutex);
      raw->wake.wait_until(hold, token, deadline, [] { return false; });
      return !token.stop_requested();
    };
    if (!token.stop_requested()) run(wait);
    raw->done.store(true);
  });
  feeders.push_back(std::move(f));
  return true;
}

template <typename Pick>
void demo_feeders::stop_matching(Pick pick) {
  std::list<std::unique_ptr<feeder>> ending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = feeders.begin(); it != feeders.end();) {
      if (pick(**it)) {
        ending.push_back(std::move(*it));
        it = feeders.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Every feeder is asked to stop before any is joined, so they wind down together rather than one
  // after another.
  for (auto& f : ending) f->thread.request_stop();
  for (auto& f : ending) f->thread.join();
}

void demo_feeders::stop(int room_id, int participant_id) {
  stop_matching([&](const feeder& f) {
    return f.room_id == room_id && f.participant_id == participant_id;
  });
}

void demo_feeders::stop_all() {
  stop_matching([](const feeder&) { return true; });
}

size_t demo_feeders::running() const {
  std::lock_guard<std::mutex> lock(mutex);
  size_t n = 0;
  for (const auto& f : feeders)
    if (!f->done.load()) ++n;
  return n;
}

}  // namespace halvorn
