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

// A phase-fair reader-writer lock with two reader phases. Readers count
// themselves into the current phase on arrival and out of it on release. A
// writer, in its turn, flips the phase and puts up its mark in one exchange,
// which tells it how many readers the old phase had; it waits until that
// many have left. Readers arriving behind the mark wait at their phase's
// gate until the writer has been in and out, or until the mark has stood
// for its patience, when the first of them to notice opens it (one atomic
// decision on the state word, against the writer's own decision to go in).
// A writer whose mark was opened flips the phase again and waits for the
// readers that went in meanwhile, under a mark with twice the patience; a
// reader whose hold kept it out for the longest patience keeps a note and
// waits for that writer's turn to end before it takes the lock again.

namespace {

constexpr uint32_t reader_step = 0x100;
constexpr uint32_t count_mask = ~(reader_step - 1);
constexpr uint32_t mark_mask = 0x3;
constexpr uint32_t mark_none = 0;
constexpr uint32_t mark_waiting = 1;  // a writer waits for the readers before its mark
constexpr uint32_t mark_open = 2;     // the mark outstood its patience: readers go in
constexpr uint32_t mark_inside = 3;   // the writer holds the lock
constexpr uint32_t phase_bit = 0x4;
static_assert(((mark_mask | phase_bit) & count_mask) == 0, "the mark sits below the count");

// Never a count of arrivals, which are multiples of reader_step.
constexpr uint32_t no_target = 1;

// How long a mark may hold new readers back while the readers before it
// have not all left: short at first, so that one descheduled reader costs
// the others little, and twice as long with each further mark of the same
// writer, so that readers whose holds outlast the short one do not open
// every mark.
constexpr uint64_t first_patience_ns = 2'000'000;
constexpr uint64_t longest_patience_ns = 32'000'000;
// Readers queued behind a writer, behind its mark or its hold, wake one
// another when it releases; one that is slow to run (descheduled, low
// priority) delays the ones behind it by at most this, as each also looks
// for itself this often.
constexpr uint64_t chain_bound_ns = 2'000'000;

constexpr int kMaxHeld = 8;
constexpr int kMaxNotes = 4;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit atomics");

std::atomic<uint64_t> next_identity{1};
std::atomic<halvorn_rwlock::test_pause> mark_pause_hook{nullptr};
std::atomic<halvorn_rwlock::test_pause> gate_wake_pause_hook{nullptr};
std::atomic<uint64_t> first_patience_for_tests{0};
std::atomic<uint64_t> longest_patience_for_tests{0};

uint64_t first_patience() {
  const uint64_t p = first_patience_for_tests.load(std::memory_order_relaxed);
  return p != 0 ? p : first_patience_ns;
}
uint64_t longest_patience() {
  const uint64_t p = longest_patience_for_tests.load(std::memory_order_relaxed);
  return p != 0 ? p : longest_patience_ns;
}
// A reader whose hold kept a waiting writer out for the longest patience
// lets that writer's turn end before it takes the lock again.
uint64_t noted_after() { return longest_patience(); }

uint32_t phase_of(uint32_t state) { return (state & phase_bit) != 0 ? 1 : 0; }
uint32_t phase_bits(uint32_t phase) { return phase != 0 ? phase_bit : 0; }
uint32_t mark_of(uint32_t state) { return state & mark_mask; }
uint32_t with_mark(uint32_t state, uint32_t mark) { return (state & ~mark_mask) | mark; }
// Writers sleep on one word, each on the bit of its turn, so that a release
// wakes the next turn only (and the notes waiting for the turn to end).
uint32_t turn_bit(uint32_t turn) { return 1u << (turn & 31); }

[[noreturn]] void broken_lock(int rc, const char* what) {
  hvn_logger::get_logger()->log(HVN_LOG_ERROR, "Reader-writer lock broken in %s (%i)", what, rc);
  std::abort();
}

uint64_t monotonic_ns() {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) broken_lock(errno, "clock_gettime");
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

uint32_t* futex_word(std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while word holds seen, until woken on one of bits or until
// deadline_ns (CLOCK_MONOTONIC; 0 for none). True when woken by a wake.
bool futex_wait(std::atomic<uint32_t>& word, uint32_t seen, uint32_t bits = FUTEX_BITSET_MATCH_ANY,
                uint64_t deadline_ns = 0) {
  timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000u),
                    static_cast<long>(deadline_ns % 1'000'000'000u)};
  if (syscall(SYS_futex, futex_word(word), FUTEX_WAIT_BITSET_PRIVATE, seen,
              deadline_ns != 0 ? &deadline : nullptr, nullptr, bits) == 0)
    return true;
  if (errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) broken_lock(errno, "futex wait");
  return false;
}

void futex_wake(std::atomic<uint32_t>& word, int threads, uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
  if (syscall(SYS_futex, futex_word(word), FUTEX_WAKE_BITSET_PRIVATE, threads, nullptr, nullptr,
              bits) < 0)
    broken_lock(errno, "futex wake");
}

// A writer whose wait this thread's hold outlasted: the thread does not take
// that lock again until the writer's turn has ended. A note outlives its
// lock, so it names the lock by identity as well as by address.
struct writer_note {
  const halvorn_rwlock* lock;
  uint64_t identity;
  uint32_t turn;
  uint32_t kept;  // when this thread kept it, counted in notes it has kept
};

// The shared holds of this thread, per lock, and its notes. Nesting is
// shallow (the room map, one room's list and layout), so a small table
// does; the locks held sit in one cache line of their own, which is all a
// lookup reads.
struct thread_locks {
  alignas(64) const halvorn_rwlock* held[kMaxHeld];
  int count[kMaxHeld];
  uint32_t phase[kMaxHeld];
  uint64_t since_ns[kMaxHeld];  // when it went in past a writer's mark, 0 when no mark stood
  writer_note notes[kMaxNotes];
  int note_count;
  uint32_t notes_kept;
};
thread_local thread_locks mine = {};

// The slot of lock in this thread's table, or -1.
int find_hold(const halvorn_rwlock* lock) {
  for (int i = 0; i < kMaxHeld; ++i)
    if (mine.held[i] == lock) return i;
  return -1;
}

void keep_note(const halvorn_rwlock* lock, uint64_t identity, uint32_t turn) {
  writer_note* slot = nullptr;
  for (writer_note& n : mine.notes)
    if (n.lock == lock) slot = &n;
  if (slot == nullptr) {
    for (writer_note& n : mine.notes)
      if (n.lock == nullptr && slot == nullptr) slot = &n;
  }
  if (slot == nullptr) {
    // Full: the oldest note goes, whose writer is the likeliest to have had
    // its turn already; a lost note only lets this thread in sooner.
    // Ages as differences, which stay right when the count wraps.
    slot = &mine.notes[0];
    for (writer_note& n : mine.notes)
      if (mine.notes_kept - n.kept > mine.notes_kept - slot->kept) slot = &n;
  } else if (slot->lock == nullptr) {
    ++mine.note_count;
  }
  *slot = writer_note{lock, identity, turn, ++mine.notes_kept};
}

// The turn this thread must let end before it takes the lock, if any; the
// note is spent. A note left by an earlier lock at the same address is
// dropped.
bool take_note(const halvorn_rwlock* lock, uint64_t identity, uint32_t& turn) {
  for (writer_note& n : mine.notes) {
    if (n.lock != lock) continue;
    const bool ours = n.identity == identity;
    turn = n.turn;
    n = writer_note{};
    --mine.note_count;
    return ours;
  }
  return false;
}

}  // namespace

halvorn_rwlock::halvorn_rwlock() : identity(next_identity.fetch_add(1, std::memory_order_relaxed)) {
  for (auto& a : awaited) a.store(no_target, std::memory_order_relaxed);
}

halvorn_rwlock::~halvorn_rwlock() = default;

void halvorn_rwlock::set_mark_pause_for_tests(test_pause pause) { mark_pause_hook.store(pause); }

void halvorn_rwlock::set_gate_wake_pause_for_tests(test_pause pause) {
  gate_wake_pause_hook.store(pause);
}

void halvorn_rwlock::set_patience_for_tests(uint64_t first_ns, uint64_t longest_ns) {
  first_patience_for_tests.store(first_ns);
  longest_patience_for_tests.store(longest_ns);
}

int halvorn_rwlock::shared_holds() const {
  const int h = find_hold(this);
  return h >= 0 ? mine.count[h] : 0;
}

bool halvorn_rwlock::owned_by_caller() const {
  // Only the caller itself stores its own id here, so a relaxed look is
  // exact for the question asked.
  return pthread_equal(owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// ---- exclusive ---------------------------------------------------------------

void halvorn_rwlock::lock() {
  if (shared_holds() > 0)
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive under own shared hold");
  if (owned_by_caller())
    throw std::system_error(EDEADLK, std::generic_category(), "exclusive lock taken twice");
  wait_for_turn(writer_next.fetch_add(1, std::memory_order_seq_cst));
  if (go_in_at_once()) {
    owner.store(pthread_self(), std::memory_order_relaxed);
    return;
  }
  wait_began.store(0, std::memory_order_relaxed);
  // Only the writer in its turn flips the phase, so it knows the current one.
  uint32_t waited = phase_of(state.load(std::memory_order_relaxed));
  uint64_t patience = first_patience();
  for (bool waiting = false;; waited ^= 1) {
    const uint32_t arrived = put_up_mark(waited, patience);
    if (departed[waited].load(std::memory_order_acquire) != arrived) {
      // Readers are inside: from now on the mark's age counts.
      const uint64_t now = monotonic_ns();
      mark_time.store(now, std::memory_order_release);
      if (!waiting) wait_began.store(now, std::memory_order_release);
      waiting = true;
      wait_for_departures(waited, arrived, now);
    }
    if (try_to_go_in()) break;
    // Readers opened the mark meanwhile; they are in the new phase, and the
    // next round waits for them under a fresh mark.
    patience = std::min(2 * patience, longest_patience());
  }
  owner.store(pthread_self(), std::memory_order_relaxed);
}

void halvorn_rwlock::wait_for_turn(uint32_t turn) {
  for (uint32_t serving; (serving = writer_serving.load(std::memory_order_acquire)) != turn;)
    futex_wait(writer_serving, serving, turn_bit(turn));
}

// With every reader that has come gone, flips the phase and goes in with
// one exchange: the count it expects shows that nobody came meanwhile.
bool halvorn_rwlock::go_in_at_once() {
  uint32_t s = state.load(std::memory_order_relaxed);
  const uint32_t phase = phase_of(s);
  if (departed[phase].load(std::memory_order_acquire) != (s & count_mask)) return false;
  departed[phase ^ 1].store(0, std::memory_order_relaxed);
  return state.compare_exchange_strong(s, phase_bits(phase ^ 1) | mark_inside,
                                       std::memory_order_acq_rel, std::memory_order_relaxed);
}

// Flips the phase with the mark up and returns how many readers arrived in
// the phase left behind. The phase flipped to has no reader left in it.
uint32_t halvorn_rwlock::put_up_mark(uint32_t waited_phase, uint64_t patience_ns) {
  const uint32_t next = waited_phase ^ 1;
  departed[next].store(0, std::memory_order_relaxed);
  mark_patience.store(patience_ns, std::memory_order_relaxed);
  // Unknown until the writer finds it must wait; readers that meet the mark
  // before then count its age from their own arrival. Published by the flip.
  mark_time.store(0, std::memory_order_relaxed);
  const uint32_t before =
      state.exchange(phase_bits(next) | mark_waiting, std::memory_order_seq_cst);
  if (const test_pause pause = mark_pause_hook.load(std::memory_order_relaxed)) pause(*this);
  return before & count_mask;
}

void halvorn_rwlock::wait_for_departures(uint32_t phase, uint32_t arrived, uint64_t from_ns) {
  awaited_since[phase].store(from_ns, std::memory_order_release);
  // Sequentially consistent with the readers' release: either the last one
  // sees the target, or this sees its departure.
  awaited[phase].store(arrived, std::memory_order_seq_cst);
  for (uint32_t left; (left = departed[phase].load(std::memory_order_seq_cst)) != arrived;)
    futex_wait(departed[phase], left);
  awaited[phase].store(no_target, std::memory_order_relaxed);
  awaited_since[phase].store(0, std::memory_order_relaxed);
}

// Goes in unless readers opened the mark first: the same word decides both.
bool halvorn_rwlock::try_to_go_in() {
  uint32_t s = state.load(std::memory_order_relaxed);
  while (mark_of(s) == mark_waiting) {
    if (state.compare_exchange_weak(s, with_mark(s, mark_inside), std::memory_order_acq_rel,
                                    std::memory_order_relaxed))
      return true;
  }
  return false;
}

void halvorn_rwlock::unlock() {
  owner.store(pthread_t{}, std::memory_order_relaxed);
  // The readers that queued during this hold go in together, before the
  // next writer, which counts them among the holds it waits for.
  const uint32_t s = state.fetch_and(~mark_mask, std::memory_order_seq_cst);
  open_gate(phase_of(s));
  const uint32_t next = writer_serving.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (writer_next.load(std::memory_order_seq_cst) != next ||
      noted_sleepers.load(std::memory_order_seq_cst) != 0)
    futex_wake(writer_serving, INT_MAX, turn_bit(next));
}

// ---- shared ------------------------------------------------------------------

void halvorn_rwlock::lock_shared() {
  int h = find_hold(this);
  if (h >= 0) {
    // Nested: the outer hold keeps the lock shared, so nothing is counted;
    // waiting for a writer that queued after the outer hold would deadlock.
    ++mine.count[h];
    return;
  }
  if (owned_by_caller())
    throw std::system_error(EDEADLK, std::generic_category(), "shared under own exclusive hold");
  h = find_hold(nullptr);
  if (h < 0)
    throw std::system_error(ENOLCK, std::generic_category(), "too many shared locks held");
  // Before counting in: counted, it would be among the readers the writer
  // waits for while it waits for the writer.
  if (uint32_t turn = 0; mine.note_count != 0 && take_note(this, identity, turn))
    wait_for_noted_writer(turn);
  const uint32_t s = state.fetch_add(reader_step, std::memory_order_seq_cst);
  const uint32_t phase = phase_of(s);
  mine.since_ns[h] = mark_of(s) != mark_none ? wait_behind_mark(s, phase) : 0;
  mine.phase[h] = phase;
  mine.count[h] = 1;
  mine.held[h] = this;
}

// Returns when this reader, counted in phase, may go in, and the time it did.
uint64_t halvorn_rwlock::wait_behind_mark(uint32_t seen, uint32_t phase) {
  const uint64_t arrival = monotonic_ns();
  for (uint32_t s = seen;; s = state.load(std::memory_order_acquire)) {
    // A later mark of a later phase waits for this reader: go in.
    if (phase_of(s) != phase) break;
    const uint32_t mark = mark_of(s);
    if (mark == mark_none || mark == mark_open) break;
    if (mark == mark_inside) {
      sleep_at_gate(phase, s, monotonic_ns() + chain_bound_ns);
      continue;
    }
    const uint64_t marked = mark_time.load(std::memory_order_acquire);
    const uint64_t patience = mark_patience.load(std::memory_order_relaxed);
    const uint64_t since = marked != 0 ? std::min(marked, arrival) : arrival;
    if (const uint64_t now = monotonic_ns(); now - since < patience) {
      // Also looks again within the wake chain's bound: the writer may go in
      // and out meanwhile, and the reader woken at its release may be slow
      // to pass the wake on.
      sleep_at_gate(phase, s, std::min(since + patience, now + chain_bound_ns));
      continue;
    }
    // The mark has stood for its patience: open it, unless the writer went
    // in first (then the exchange fails and the loop looks again).
    if (state.compare_exchange_strong(s, with_mark(s, mark_open), std::memory_order_seq_cst)) {
      open_gate(phase);
      break;
    }
  }
  return monotonic_ns();
}

void halvorn_rwlock::open_gate(uint32_t phase) {
  std::atomic<uint32_t>& g = gate[phase];
  // An odd value says somebody sleeps; adding one moves the sequence on and
  // clears the bit. The first sleeper wakes the next, and so on, so that the
  // readers do not all take the waker's CPU at once.
  for (uint32_t v = g.load(std::memory_order_seq_cst); (v & 1) != 0;) {
    if (g.compare_exchange_weak(v, v + 1, std::memory_order_seq_cst)) {
      futex_wake(g, 1);
      return;
    }
  }
}

// Sleeps at the phase's gate while the state's mark is still the one in seen.
void halvorn_rwlock::sleep_at_gate(uint32_t phase, uint32_t seen, uint64_t deadline_ns) {
  std::atomic<uint32_t>& g = gate[phase];
  uint32_t v = g.load(std::memory_order_seq_cst);
  if ((v & 1) == 0 && !g.compare_exchange_strong(v, v | 1, std::memory_order_seq_cst)) return;
  v |= 1;
  // With the bit set: either the state still holds this mark, or whoever
  // changed it sees the bit and wakes.
  if (((state.load(std::memory_order_seq_cst) ^ seen) & ~count_mask) != 0) return;
  if (!futex_wait(g, v, FUTEX_BITSET_MATCH_ANY, deadline_ns)) return;
  if (const test_pause pause = gate_wake_pause_hook.load(std::memory_order_relaxed)) pause(*this);
  // Woken by an opening: pass it on to the next sleeper. A wake without one
  // (spurious) is not passed on, so two sleepers cannot wake each other for
  // ever.
  if ((g.load(std::memory_order_seq_cst) >> 1) != (v >> 1)) futex_wake(g, 1);
}

void halvorn_rwlock::wait_for_noted_writer(uint32_t turn) {
  while (writer_serving.load(std::memory_order_acquire) == turn) {
    noted_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (writer_serving.load(std::memory_order_seq_cst) == turn)
      futex_wait(writer_serving, turn, turn_bit(turn + 1));
    noted_sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

void halvorn_rwlock::unlock_shared() {
  const int h = find_hold(this);
  if (h < 0) broken_lock(EPERM, "unlock_shared without a shared hold");
  if (--mine.count[h] > 0) return;
  mine.held[h] = nullptr;
  const uint32_t phase = mine.phase[h];
  const uint64_t since_ns = mine.since_ns[h];
  // Read before leaving, as the departure may end that writer's wait: the
  // writer in its turn, the only one a note may name, and since when it
  // waits for this phase.
  const uint32_t serving = writer_serving.load(std::memory_order_seq_cst);
  const uint64_t awaited_from_ns = awaited_since[phase].load(std::memory_order_acquire);
  const uint32_t left =
      departed[phase].fetch_add(reader_step, std::memory_order_seq_cst) + reader_step;
  const uint32_t target = awaited[phase].load(std::memory_order_seq_cst);
  if (target == left) futex_wake(departed[phase], 1);
  // A writer waits for this reader, or this one went in past a mark.
  if (target != no_target || since_ns != 0) note_if_outlasted(serving, awaited_from_ns, since_ns);
}

// Keeps a note of the writer of turn when this hold held it up for the
// longest patience or more: from when the writer began waiting for this
// reader's phase, if it did (a reader counted in before that holds the
// writer up from then on, however late it got to run), or else from when
// the reader went in while the writer waited.
void halvorn_rwlock::note_if_outlasted(uint32_t turn, uint64_t awaited_from_ns,
                                       uint64_t since_ns) {
  const uint32_t mark = mark_of(state.load(std::memory_order_seq_cst));
  if (mark != mark_waiting && mark != mark_open) return;
  const uint64_t began = wait_began.load(std::memory_order_acquire);
  if (began == 0) return;
  const uint64_t from =
      awaited_from_ns != 0 ? std::max(began, awaited_from_ns) : std::max(began, since_ns);
  const uint64_t now = monotonic_ns();
  if (now < from || now - from < noted_after()) return;
  // The mark and the times read above are that writer's only while its turn
  // lasts. When it has gone in and out meanwhile, its wait is over and the
  // next writer's is not this hold's doing: no note.
  if (writer_serving.load(std::memory_order_seq_cst) != turn) return;
  keep_note(this, identity, turn);
}
