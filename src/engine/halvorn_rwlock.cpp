#include "engine/halvorn_rwlock.h"

#include <cstdlib>
#include <system_error>

#include "halvorn.h"

namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

[[noreturn]] void broken_lock(int rc) {
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "Releasing a reader-writer lock failed (%i)", rc);
  std::abort();
}

}  // namespace

halvorn_rwlock::halvorn_rwlock() {
  pthread_rwlockattr_t attributes;
  check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
  int rc = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
  if (rc == 0) rc = pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
  check(rc, "pthread_rwlock_init");
}

halvorn_rwlock::~halvorn_rwlock() { pthread_rwlock_destroy(&lock_); }

void halvorn_rwlock::lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }

void halvorn_rwlock::lock_shared() {
  check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock");
}

void halvorn_rwlock::unlock() {
  if (const int rc = pthread_rwlock_unlock(&lock_); rc != 0) broken_lock(rc);
}

void halvorn_rwlock::unlock_shared() {
  if (const int rc = pthread_rwlock_unlock(&lock_); rc != 0) broken_lock(rc);
}
