#include "engine/halvorn_rwlock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "halvorn.h"

// A phase-fair reader-writer lock: readers count themselves in on arrival
// and out on release; a writer, in its turn, marks itself in the arrival
// count (which makes readers arriving later wait) and waits until every
// reader that arrived before it has left. Clearing the mark lets all the
// readers that queued meanwhile in together, and the next writer counts
// them among those it waits for.

namespace {

constexpr uint32_t reader_step = 0x100;
constexpr uint32_t writer_present = 0x2;
constexpr uint32_t writer_parity = 0x1;
constexpr uint32_t writer_bits = writer_present | writer_parity;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit atomics");

[[noreturn]] void broken_lock(int rc, const char* what) {
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "Reader-writer lock broken in %s (%i)", what, rc);
  std::abort();
}

uint32_t* futex_word(std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while word holds seen; returns at once when it does not.
void futex_wait(std::atomic<uint32_t>& word, uint32_t seen) {
  if (syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0) != 0 &&
      errno != EAGAIN && errno != EINTR)
    broken_lock(errno, "futex wait");
}

void futex_wake(std::atomic<uint32_t>& word, int threads) {
  if (syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0) < 0)
    broken_lock(errno, "futex wake");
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

halvorn_rwlock::halvorn_rwlock() = default;

halvorn_rwlock::~halvorn_rwlock() = default;

int halvorn_rwlock::shared_holds() const {
  const shared_hold* h = find_hold(this);
  return h != nullptr ? h->count : 0;
}

bool halvorn_rwlock::owned_by_caller() const {
  // Only the caller itself stores its own id here, so a relaxed look is
  // exact for the question asked.
  return pthread_equal(owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

void halvorn_rwlock::lock() {
  if (shared_holds() > 0)
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive under own shared hold");
  if (owned_by_caller())
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive lock taken twice");
  const uint32_t turn = writer_next.fetch_add(1, std::memory_order_relaxed);
  for (uint32_t serving; (serving = writer_serving.load(std::memory_order_acquire)) != turn;)
    futex_wait(writer_serving, serving);
  // From here new readers wait; the ones already counted in are waited for.
  const uint32_t arrived =
      readers_in.fetch_add(writer_present | (turn & writer_parity), std::memory_order_seq_cst) &
      ~writer_bits;
  for (uint32_t left; (left = readers_out.load(std::memory_order_seq_cst)) != arrived;)
    futex_wait(readers_out, left);
  owner.store(pthread_self(), std::memory_order_relaxed);
}

void halvorn_rwlock::unlock() {
  owner.store(pthread_t{}, std::memory_order_relaxed);
  // The readers that queued during this hold go in together, before the
  // next writer, which counts them among the holds it waits for.
  readers_in.fetch_and(~writer_bits, std::memory_order_seq_cst);
  futex_wake(readers_in, INT_MAX);
  writer_serving.fetch_add(1, std::memory_order_release);
  futex_wake(writer_serving, INT_MAX);
}

void halvorn_rwlock::lock_shared() {
  shared_hold* h = find_hold(this);
  if (h != nullptr) {
    // Nested: the outer hold keeps the lock shared, so nothing is counted;
    // waiting for a writer that queued after the outer hold would deadlock.
    ++h->count;
    return;
  }
  h = find_hold(nullptr);
  if (h == nullptr)
    throw std::system_error(ENOLCK, std::generic_category(), "too many shared locks held");
  if (owned_by_caller())
    throw std::system_error(EDEADLK, std::generic_category(), "shared under own exclusive hold");
  const uint32_t writer = readers_in.fetch_add(reader_step, std::memory_order_seq_cst) & writer_bits;
  if (writer != 0) {
    // A writer holds it or waits for it: wait until its hold has ended.
    for (uint32_t now; ((now = readers_in.load(std::memory_order_acquire)) & writer_bits) == writer;)
      futex_wait(readers_in, now);
  }
  h->lock = this;
  h->count = 1;
}

void halvorn_rwlock::unlock_shared() {
  shared_hold* h = find_hold(this);
  if (h == nullptr) broken_lock(EPERM, "unlock_shared without a shared hold");
  if (--h->count > 0) return;
  h->lock = nullptr;
  readers_out.fetch_add(reader_step, std::memory_order_seq_cst);
  // Sequentially consistent with the writer's mark and its look at the
  // count: either this sees the writer, or the writer sees this release.
  if ((readers_in.load(std::memory_order_seq_cst) & writer_present) != 0)
    futex_wake(readers_out, 1);
}
