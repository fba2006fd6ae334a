#pragma once

#include <pthread.h>

// Reader-writer lock that grants a shared request while a writer waits, so
// a thread that already holds it shared can take it shared again (an event
// listener reading through the C interface inside a shared-lock event).
// Meets the standard SharedMutex shape, for std::shared_lock and
// std::unique_lock. Lock failures throw std::system_error; an unlock
// failure means a broken lock and ends the process.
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

 private:
  pthread_rwlock_t lock_;
};
