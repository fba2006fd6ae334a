#pragma once

#include <pthread.h>

// Reader-writer lock that never starves a writer and still lets a thread
// that already holds it shared take it shared again while a writer waits
// (an event listener reading through the C interface inside a shared-lock
// event).
// - A new shared request queues behind a waiting writer; a thread's own
//   nested shared request (kept in a per-thread hold count) goes past it.
// - When a writer releases the lock, the readers that were queued at that
//   moment go first, so a writer that asks again at once cannot starve
//   them either. A writer therefore waits for the calls in progress and at
//   most one batch of queued readers.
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
  void enter() const;  // takes mutex
  void leave() const;  // releases mutex
  void wait(pthread_cond_t* condition) const;

  mutable pthread_mutex_t mutex;
  pthread_cond_t readers_turn;
  pthread_cond_t writers_turn;
  int readers = 0;          // shared holds in force, nested ones included
  int waiting_readers = 0;  // new shared requests queued
  int waiting_writers = 0;
  int reader_pass = 0;      // queued readers let in ahead of waiting writers
  bool writer = false;
  pthread_t owner{};        // the writer, while writer is set
};
