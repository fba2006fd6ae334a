#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Reader-writer lock that never starves a writer and still lets a thread
// that already holds it shared take it shared again while a writer waits
// (an event listener reading through the C interface inside a shared-lock
// event).
// - A new shared request queues behind a waiting writer; a thread's own
//   nested shared request (kept in a per-thread hold count) goes past it.
// - When a writer releases the lock, the readers that were queued at that
//   moment go first, so a writer that asks again at once cannot starve
//   them either. Writers take their turns in order.
// - A writer holds back new readers for at most 32 ms at a time while an
//   earlier reader is slow to leave (one descheduled in its call): it then
//   lets the queued readers in, leaves new ones free for three times as
//   long, and holds back the next ones, waiting for them too, so a reader
//   waits on another reader's scheduling for no longer than that and for a
//   quarter of the time at most. The hold-back starts at 2 ms and doubles
//   each time, so the writer still gets through when every call lasts
//   longer than 2 ms.
// - Taking and releasing it shared is a few atomic operations on counters
//   and takes no internal mutex, so a thread preempted inside those calls
//   holds up nobody; readers sleep only while a writer holds or waits for
//   it, writers only on the holds in force (futex waits on the counters).
// - A thread that asks for it exclusively while holding it in either mode,
//   or shared while holding it exclusively, is refused (EDEADLK) instead of
//   hanging.
// Meets the standard SharedMutex shape, for std::shared_lock and
// std::unique_lock. Lock failures throw std::system_error; an unlock or
// wait failure means a broken lock and ends the process. A thread may hold
// up to eight distinct locks of this kind shared at once.
class halvorn_rwlock {
 public:
  halvorn_rwlock();
  ~halvorn_rwlock();
  halvorn_rwlock(const halvorn_rwlock&) = delete;
  halvorn_rwlock& operator=(const halvorn_rwlock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // How many times the calling thread holds it shared.
  int shared_holds() const;

 private:
  bool owned_by_caller() const;
  // The writer in its turn marks itself in readers_in and returns the
  // shared requests counted before the mark; clear_mark lets in the
  // readers queued behind it.
  uint32_t mark();
  void clear_mark();

  // Shared requests so far, in steps of reader_step, with the writer's mark
  // (present, and which of its marks) in the low byte.
  std::atomic<uint32_t> readers_in{0};
  // Shared holds released so far, in the same steps.
  std::atomic<uint32_t> readers_out{0};
  std::atomic<uint32_t> writer_next{0};     // the next writer's turn
  std::atomic<uint32_t> writer_serving{0};  // the turn that may go now
  std::atomic<pthread_t> owner{};           // the writer, while it holds it
  uint32_t marks = 0;  // marks made so far; only the writer in its turn touches it
};
