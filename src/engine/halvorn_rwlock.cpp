#include "engine/halvorn_rwlock.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "halvorn.h"

namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

[[noreturn]] void broken_lock(int rc, const char* what) {
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "Reader-writer lock broken in %s (%i)", what, rc);
  std::abort();
}

void must(int rc, const char* what) {
  if (rc != 0) broken_lock(rc, what);
}

// The shared holds of this thread, per lock. Nesting is shallow (the room
// map, one room's list and layout), so a small table does.
struct shared_hold {
  const halvorn_rwlock* lock;
  int count;
};
constexpr int kMaxHeld = 8;
thread_local shared_hold held[kMaxHeld] = {};

shared_hold* find_hold(const halvorn_rwlock* lock) {
  for (shared_hold& h : held)
    if (h.lock == lock) return &h;
  return nullptr;
}

}  // namespace

halvorn_rwlock::halvorn_rwlock() {
  check(pthread_mutex_init(&mutex, nullptr), "pthread_mutex_init");
  if (const int rc = pthread_cond_init(&readers_turn, nullptr); rc != 0) {
    pthread_mutex_destroy(&mutex);
    check(rc, "pthread_cond_init");
  }
  if (const int rc = pthread_cond_init(&writers_turn, nullptr); rc != 0) {
    pthread_cond_destroy(&readers_turn);
    pthread_mutex_destroy(&mutex);
    check(rc, "pthread_cond_init");
  }
}

halvorn_rwlock::~halvorn_rwlock() {
  pthread_cond_destroy(&writers_turn);
  pthread_cond_destroy(&readers_turn);
  pthread_mutex_destroy(&mutex);
}

void halvorn_rwlock::enter() const { check(pthread_mutex_lock(&mutex), "pthread_mutex_lock"); }

void halvorn_rwlock::leave() const { must(pthread_mutex_unlock(&mutex), "pthread_mutex_unlock"); }

void halvorn_rwlock::wait(pthread_cond_t* condition) const {
  must(pthread_cond_wait(condition, &mutex), "pthread_cond_wait");
}

int halvorn_rwlock::shared_holds() const {
  const shared_hold* h = find_hold(this);
  return h != nullptr ? h->count : 0;
}

void halvorn_rwlock::lock() {
  if (shared_holds() > 0)
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive under own shared hold");
  enter();
  if (writer && pthread_equal(owner, pthread_self())) {
    leave();
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive lock taken twice");
  }
  ++waiting_writers;
  while (writer || readers > 0 || reader_pass > 0) wait(&writers_turn);
  --waiting_writers;
  writer = true;
  owner = pthread_self();
  leave();
}

void halvorn_rwlock::unlock() {
  enter();
  writer = false;
  // The readers queued now go before the next writer.
  reader_pass = waiting_readers;
  if (waiting_readers > 0) {
    must(pthread_cond_broadcast(&readers_turn), "pthread_cond_broadcast");
  } else if (waiting_writers > 0) {
    must(pthread_cond_signal(&writers_turn), "pthread_cond_signal");
  }
  leave();
}

void halvorn_rwlock::lock_shared() {
  shared_hold* h = find_hold(this);
  if (h != nullptr) {
    // Nested: the lock cannot be held exclusively now, so no writer can be
    // ahead; waiting for one that queued after the outer hold would deadlock.
    enter();
    ++readers;
    leave();
    ++h->count;
    return;
  }
  h = find_hold(nullptr);
  if (h == nullptr)
    throw std::system_error(ENOLCK, std::generic_category(), "too many shared locks held");
  enter();
  if (writer && pthread_equal(owner, pthread_self())) {
    leave();
    throw std::system_error(EDEADLK, std::generic_category(), "shared under own exclusive hold");
  }
  ++waiting_readers;
  while (writer || (waiting_writers > 0 && reader_pass == 0)) wait(&readers_turn);
  --waiting_readers;
  if (reader_pass > 0) --reader_pass;
  ++readers;
  leave();
  h->lock = this;
  h->count = 1;
}

void halvorn_rwlock::unlock_shared() {
  shared_hold* h = find_hold(this);
  if (h == nullptr) broken_lock(EPERM, "unlock_shared without a shared hold");
  if (--h->count == 0) h->lock = nullptr;
  if (const int rc = pthread_mutex_lock(&mutex); rc != 0) broken_lock(rc, "pthread_mutex_lock");
  --readers;
  if (readers == 0 && reader_pass == 0 && waiting_writers > 0)
    must(pthread_cond_signal(&writers_turn), "pthread_cond_signal");
  leave();
}
