// The engine's reader-writer lock beside std::shared_mutex, each figure for
// both locks, one row after the other.
// - UncontendedShared / UncontendedExclusive: one lock and release on a
//   single thread; items_per_second is turns per second.
// - SharedOnEveryThread: lock and release shared on 1 and on 4 threads at
//   once on one lock; Time is the cost of one hold on each thread.
// - EightWriters: 8 threads taking one lock exclusively back to back around
//   a counter increment; items_per_second is the turns of all 8 per second
//   of wall time.
// - WriterBesideReader/D: a reader holds the lock shared for D ms and the
//   writer asks for it once the reader is inside. Time is the writer's
//   wait (manual time), so it should be close to D; wait_ms is its mean
//   and max_wait_ms its longest.
// - WriterBesideSixReaders: 6 readers take it shared for 40-120 ms at a
//   time, back to back, and a writer asks for it every 50 ms. The figures
//   are max_wait_ms and median_wait_ms of the writer's turns; Time is the
//   sum of its waits. The run stops after 30 turns or 20 s, whichever comes
//   first, so a lock that starves its writer cannot hang the program;
//   turns says how many turns got through and deadline_hit whether the
//   deadline cut the run short.
// A lock failure (std::system_error) is not caught: it ends the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/halvorn_rwlock.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One instance per lock type, so that all threads of a run share it.
template <class Lock>
Lock& shared_instance() {
  static Lock lock;
  return lock;
}

template <class Lock>
void BM_UncontendedShared(benchmark::State& state) {
  Lock lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Lock>
void BM_UncontendedExclusive(benchmark::State& state) {
  Lock lock;
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

// Readers on several threads at once on one lock: what each outer shared
// hold costs when the counters' cache line moves between cores.
template <class Lock>
void BM_SharedOnEveryThread(benchmark::State& state) {
  Lock& lock = shared_instance<Lock>();
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Lock>
void BM_EightWriters(benchmark::State& state) {
  Lock& lock = shared_instance<Lock>();
  static long counter = 0;  // guarded by lock
  for (auto _ : state) {
    std::unique_lock<Lock> hold(lock);
    ++counter;
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Lock>
void BM_WriterBesideReader(benchmark::State& state) {
  const auto hold = std::chrono::milliseconds(state.range(0));
  Lock lock;
  double total_ms = 0;
  double max_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> inside{false};
    std::thread reader([&] {
      std::shared_lock<Lock> held(lock);
      inside.store(true);
      inside.notify_one();
      std::this_thread::sleep_for(hold);
    });
    inside.wait(false);
    const auto asked = clock_type::now();
    lock.lock();
    const auto got = clock_type::now();
    lock.unlock();
    reader.join();

    const double wait_ms = ms_between(asked, got);
    state.SetIterationTime(wait_ms / 1000.0);
    total_ms += wait_ms;
    max_ms = std::max(max_ms, wait_ms);
  }
  state.counters["wait_ms"] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
  state.counters["max_wait_ms"] = max_ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

template <class Lock>
void BM_WriterBesideSixReaders(benchmark::State& state) {
  constexpr int kReaders = 6;
  constexpr int kTurns = 30;
  constexpr auto kGap = std::chrono::milliseconds(50);
  constexpr auto kTimeLimit = std::chrono::seconds(20);

  for (auto _ : state) {
    Lock lock;
    const auto deadline = clock_type::now() + kTimeLimit;
    std::atomic<bool> stop{false};
    // Readers also stop at the deadline, so a writer stuck in lock() gets
    // through once they have left.
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        std::mt19937 rng(1234u + static_cast<unsigned>(r));
        std::uniform_int_distribution<int> hold_ms(40, 120);
        while (!stop.load(std::memory_order_relaxed) && clock_type::now() < deadline) {
          std::shared_lock<Lock> held(lock);
          std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms(rng)));
        }
      });
    }

    std::vector<double> waits;
    while (static_cast<int>(waits.size()) < kTurns && clock_type::now() < deadline) {
      std::this_thread::sleep_for(kGap);
      const auto asked = clock_type::now();
      lock.lock();
      const auto got = clock_type::now();
      lock.unlock();
      waits.push_back(ms_between(asked, got));
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();

    double total_ms = 0;
    for (double w : waits) total_ms += w;
    state.SetIterationTime(total_ms / 1000.0);
    state.counters["turns"] = static_cast<double>(waits.size());
    state.counters["max_wait_ms"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    state.counters["median_wait_ms"] = median(waits);
    state.counters["deadline_hit"] = clock_type::now() >= deadline ? 1 : 0;
  }
}

}  // namespace

// Registers a benchmark for both locks, the engine's first, so that each
// pair sits together in the table.
#define FOR_BOTH_LOCKS(bm, options)                    \
  BENCHMARK_TEMPLATE(bm, halvorn_rwlock) options;      \
  BENCHMARK_TEMPLATE(bm, std::shared_mutex) options

FOR_BOTH_LOCKS(BM_UncontendedShared, ->Unit(benchmark::kNanosecond));
FOR_BOTH_LOCKS(BM_UncontendedExclusive, ->Unit(benchmark::kNanosecond));
FOR_BOTH_LOCKS(BM_SharedOnEveryThread, ->Threads(1)->Threads(4)->UseRealTime());
// Real time: waiting writers sleep, so CPU time would overstate the rate.
FOR_BOTH_LOCKS(BM_EightWriters, ->Threads(8)->UseRealTime());
// Fewer turns for the longer holds keep the program short.
FOR_BOTH_LOCKS(BM_WriterBesideReader,
               ->Arg(3)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond));
FOR_BOTH_LOCKS(BM_WriterBesideReader,
               ->Arg(20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond));
FOR_BOTH_LOCKS(BM_WriterBesideReader,
               ->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond));
FOR_BOTH_LOCKS(BM_WriterBesideSixReaders,
               ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond));

BENCHMARK_MAIN();
