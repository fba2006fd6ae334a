#include "engine/halvorn_rwlock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "halvorn.h"

// A phase-fair reader-writer lock: readers count themselves in on arrival
// and out on release; a writer, in its turn, marks itself in the arrival
// count (which makes readers arriving later wait) and waits until every
// reader that arrived before it has left. Clearing the mark lets all the
// readers that queued meanwhile in together, and the next writer counts
// them among those it waits for. A writer whose earlier readers are slow to
// leave (one descheduled mid-call) clears its mark for a moment and marks
// again, so the readers queued behind it are not held up by that thread's
// scheduling.

namespace {

constexpr uint32_t reader_step = 0x100;
// The low byte holds a writer's mark: present, and the number of its marks
// so far, so that every mark differs from the one before it and a reader
// that queued behind one mark goes in at the next. A mark is only ever
// added to a zero low byte, so it never carries into the reader count.
constexpr uint32_t writer_bits = 0xff;
constexpr uint32_t writer_present = 0x80;
constexpr uint32_t mark_number = 0x7f;
static_assert((writer_present | mark_number) == writer_bits && writer_bits < reader_step,
              "the writer's mark fits below the reader count");

// How long one mark may hold new readers back while the readers counted
// before it have not all left: short at first, then longer, so that a
// writer still gets through when every call lasts longer than the first
// patience (a sanitizer build) instead of clearing its mark for ever.
constexpr long first_patience_ns = 2'000'000;
constexpr long longest_patience_ns = 32'000'000;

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

// As futex_wait, but returns false once deadline (CLOCK_MONOTONIC) has
// passed; true when woken or when word no longer holds seen.
bool futex_wait_until(std::atomic<uint32_t>& word, uint32_t seen, const timespec& deadline) {
  if (syscall(SYS_futex, futex_word(word), FUTEX_WAIT_BITSET_PRIVATE, seen, &deadline, nullptr,
              FUTEX_BITSET_MATCH_ANY) == 0)
    return true;
  if (errno == ETIMEDOUT) return false;
  if (errno != EAGAIN && errno != EINTR) broken_lock(errno, "futex wait");
  return true;
}

timespec monotonic_after(long ns) {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) broken_lock(errno, "clock_gettime");
  t.tv_nsec += ns;
  t.tv_sec += t.tv_nsec / 1'000'000'000;
  t.tv_nsec %= 1'000'000'000;
  return t;
}

// The writer's own pause between two marks; an interrupted sleep goes on.
void rest(long ns) {
  const timespec until = monotonic_after(ns);
  while (const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) {
    if (rc != EINTR) broken_lock(rc, "clock_nanosleep");
  }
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
  long patience_ns = first_patience_ns;
  uint32_t arrived = mark();
  timespec deadline = monotonic_after(patience_ns);
  for (uint32_t left; (left = readers_out.load(std::memory_order_seq_cst)) != arrived;) {
    if (futex_wait_until(readers_out, left, deadline)) continue;
    if (readers_out.load(std::memory_order_seq_cst) == arrived) break;
    // A reader counted in before the mark is slow to leave: let the readers
    // queued behind the mark in, then mark again and wait for all of them.
    clear_mark();
    // Readers then go freely for three times as long as they were held
    // back, so a slow reader costs the others a quarter of the time at most.
    rest(3 * patience_ns);
    patience_ns = std::min(2 * patience_ns, longest_patience_ns);
    arrived = mark();
    deadline = monotonic_after(patience_ns);
  }
  owner.store(pthread_self(), std::memory_order_relaxed);
}

void halvorn_rwlock::unlock() {
  owner.store(pthread_t{}, std::memory_order_relaxed);
  // The readers that queued during this hold go in together, before the
  // next writer, which counts them among the holds it waits for.
  clear_mark();
  writer_serving.fetch_add(1, std::memory_order_release);
  futex_wake(writer_serving, INT_MAX);
}

uint32_t halvorn_rwlock::mark() {
  ++marks;
  const uint32_t bits = writer_present | (marks & mark_number);
  return readers_in.fetch_add(bits, std::memory_order_seq_cst) & ~writer_bits;
}

void halvorn_rwlock::clear_mark() {
  readers_in.fetch_and(~writer_bits, std::memory_order_seq_cst);
  futex_wake(readers_in, INT_MAX);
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
    // A writer holds it or waits for it: wait until this mark of it has
    // gone (its hold has ended, or it let the queued readers in).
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
