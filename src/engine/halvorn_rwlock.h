#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Reader-writer lock that never starves a writer and still lets a thread
// that already holds it shared take it shared again while a writer waits
// (an event listener reading through the C interface inside a shared-lock
// event).
// - A writer waits for the shared holds in force when it asked. New shared
//   requests queue behind it; a thread's own nested shared request (kept in
//   a per-thread hold count) goes past it.
// - New readers wait behind a waiting writer for its patience at most: 2 ms
//   at first, doubling with each further mark of the same writer up to
//   32 ms. A reader that finds the writer's mark older than that lets itself
//   and the queued readers in, so the bound holds even while the writer
//   itself is descheduled. The writer then waits for those readers too,
//   under a fresh mark, and goes in as soon as they have left.
// - A reader thread whose hold kept a waiting writer out for 32 ms or more
//   does not take the lock again (outside a nested hold) until that writer
//   has had its turn, so a slow caller that loops, or readers whose long
//   holds overlap, cost the writer at most one more hold each. Such a
//   reader is not among the readers queued at that writer's release: it
//   may wait for one more writer's turn. A thread keeps four such notes;
//   a fifth replaces its oldest.
// - When a writer releases the lock, the readers that were queued at that
//   moment (behind its hold, or behind its mark before it went in) go
//   first, so a writer that asks again at once cannot starve them either;
//   they wake one another, and one slow to run holds up the others for
//   2 ms at most. Writers take their turns in order.
// - Taking and releasing it shared is a few atomic operations on counters
//   and takes no internal mutex, so a thread preempted inside those calls
//   holds up nobody (but for the wake chain's 2 ms). An uncontended turn in
//   either mode makes no system call; a release wakes only who can go next
//   (the next writer, or the queued readers, one waking the next).
// - A thread that asks for it exclusively while holding it in either mode,
//   or shared while holding it exclusively, is refused (EDEADLK) instead of
//   hanging.
// Meets the standard SharedMutex shape, for std::shared_lock and
// std::unique_lock, but for one thing: a lock may be destroyed only once no
// thread is inside any of its calls. A release lets the next holder in
// before it has returned, so a thread that took the lock after a release
// and then destroyed it could pull the lock from under the releasing one.
// Lock failures throw std::system_error; an unlock or wait failure means a
// broken lock and ends the process. A thread may hold up to eight distinct
// locks of this kind shared at once.
class alignas(64) halvorn_rwlock {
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

  // Tests only, null for none: called by a writer each time it has put up
  // its mark to wait for readers (not when it finds none and goes straight
  // in), before it looks whether they have left.
  using test_pause = void (*)(const halvorn_rwlock&);
  static void set_mark_pause_for_tests(test_pause pause);
  // Tests only, null for none: called by a reader woken at the gate, before
  // it passes the wake on to the next sleeper.
  static void set_gate_wake_pause_for_tests(test_pause pause);
  // Tests only: a writer's first and longest patience in ns (0, 0 restores
  // 2 ms and 32 ms); a note then takes the longest patience too.
  static void set_patience_for_tests(uint64_t first_ns, uint64_t longest_ns);

 private:
  bool owned_by_caller() const;
  void wait_for_turn(uint32_t turn);
  bool go_in_at_once();
  uint32_t put_up_mark(uint32_t waited_phase, uint64_t patience_ns);
  void wait_for_departures(uint32_t phase, uint32_t arrived, uint64_t from_ns);
  bool try_to_go_in();
  uint64_t wait_behind_mark(uint32_t seen, uint32_t phase);
  void open_gate(uint32_t phase);
  void sleep_at_gate(uint32_t phase, uint32_t seen, uint64_t deadline_ns);
  void wait_for_noted_writer(uint32_t turn);
  void note_if_outlasted(uint32_t turn, uint64_t awaited_from_ns, uint64_t since_ns);

  // Shared requests of the current phase so far, in steps of reader_step,
  // with the phase and the writer's mark (none, waiting, open, inside) in
  // the low bits. Readers count themselves in here; a writer's mark flips
  // the phase, so it knows how many readers came before it.
  std::atomic<uint32_t> state{0};
  // Shared holds released so far, per phase, in the same steps.
  std::atomic<uint32_t> departed[2] = {};
  // The arrival count a waiting writer waits for per phase, or no_target.
  std::atomic<uint32_t> awaited[2];
  // Where readers of each phase sleep behind a mark: a sequence that moves
  // on each time the gate opens, and a bit that says somebody sleeps.
  std::atomic<uint32_t> gate[2] = {};
  // Since when (CLOCK_MONOTONIC ns) a writer waits for each phase, or 0.
  std::atomic<uint64_t> awaited_since[2] = {};
  std::atomic<uint32_t> writer_next{0};     // the next writer's turn
  std::atomic<uint32_t> writer_serving{0};  // the turn that may go now
  std::atomic<uint32_t> noted_sleepers{0};  // readers waiting for a writer's turn to end
  std::atomic<uint64_t> mark_patience{0};   // ns the current mark may hold readers back
  // When the current mark went up and when the writer began waiting
  // (CLOCK_MONOTONIC ns), 0 until the writer finds it must wait.
  std::atomic<uint64_t> mark_time{0};
  std::atomic<uint64_t> wait_began{0};
  std::atomic<pthread_t> owner{};  // the writer, while it holds it
  // Tells this lock from an earlier one at the same address, for the
  // per-thread notes that outlive a lock.
  const uint64_t identity;
};
