// Reproduces a host whose threads are sometimes descheduled, and prints how
// long the other threads' audio calls took meanwhile.
//
//   stall_probe [--mode listener|query] [--policy idle|nice19|normal]
//               [--seconds N] [--cpus A,B] [--busy N] [--churn on|off]
//               [--slow paced|flat] [--talkers N]
//
// Room 1: --talkers talkers (8), fed by one thread, and a listener on its
// own thread, both paced every 10 ms.
// Room 2, unrelated: a talker and a listener whose period (input, then
// output) runs on one paced thread. With churn on, a thread creates and
// destroys room 3 every 100 ms. These run on CPU B.
// On CPU A, --busy threads spin at normal priority beside one thread at low
// priority (SCHED_IDLE, nice 19, or normal for a baseline), which in
// listener mode is a third listener of room 1 with 3D on that starts a
// second behind the talker and then pulls one block per period (paced, so
// it stays that far behind and reads the oldest blocks kept) or flat out,
// and in query mode calls hvn_get_room_count flat out.
// Prints the longest and 99th-percentile talker input call of room 1, the
// longest period of room 2, and in how many of the run's 10 ms periods each
// paced thread got its call done (a stalled one skips the periods it missed),
// room 1's listener with audio. Only the public interface is used, so the same source builds
// against any version of the library.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "halvorn.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kFrames = 480;
constexpr auto kPeriod = std::chrono::milliseconds(10);

struct options {
  std::string mode = "listener";
  std::string policy = "idle";
  int seconds = 5;
  int cpu_a = -1;
  int cpu_b = -1;
  int busy = 2;
  bool churn = true;
  bool slow_paced = true;
  int talkers = 8;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: stall_probe [--mode listener|query] [--policy idle|nice19|normal] "
               "[--seconds N] [--cpus A,B] [--busy N] [--churn on|off] [--slow paced|flat] "
               "[--talkers N]\n");
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--mode" && (v == "listener" || v == "query")) {
      o.mode = v;
    } else if (a == "--policy" && (v == "idle" || v == "nice19" || v == "normal")) {
      o.policy = v;
    } else if (a == "--seconds") {
      o.seconds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--cpus" && std::sscanf(v.c_str(), "%d,%d", &o.cpu_a, &o.cpu_b) == 2) {
    } else if (a == "--busy") {
      o.busy = std::max(0, std::atoi(v.c_str()));
    } else if (a == "--churn" && (v == "on" || v == "off")) {
      o.churn = v == "on";
    } else if (a == "--talkers") {
      o.talkers = std::clamp(std::atoi(v.c_str()), 1, 100);
    } else if (a == "--slow" && (v == "paced" || v == "flat")) {
      o.slow_paced = v == "paced";
    } else {
      usage();
    }
  }
  if (o.cpu_a < 0) {
    // The last two CPUs this process may use.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.size() < 2) {
      std::fprintf(stderr, "stall_probe needs two CPUs\n");
      std::exit(1);
    }
    o.cpu_a = cpus[cpus.size() - 2];
    o.cpu_b = cpus.back();
  }
  return o;
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    std::fprintf(stderr, "cannot pin a thread to CPU %d\n", cpu);
    std::exit(1);
  }
}

void lower_priority(const std::string& policy) {
  if (policy == "idle") {
    sched_param p{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) != 0) {
      std::fprintf(stderr, "cannot set SCHED_IDLE\n");
      std::exit(1);
    }
  } else if (policy == "nice19") {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) != 0) {
      std::fprintf(stderr, "cannot set nice 19\n");
      std::exit(1);
    }
  }
}

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Calls work every period until stop, from absolute deadlines; a period
// overrun by the work is not made up afterwards.
template <typename Work>
void paced(const std::atomic<bool>& stop, clock_type::time_point start, Work&& work) {
  clock_type::time_point next = start;
  while (!stop.load(std::memory_order_relaxed)) {
    std::this_thread::sleep_until(next);
    work();
    next += kPeriod;
    const auto now = clock_type::now();
    if (next < now) next = now;
  }
}

struct durations {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double percentile(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  }
};

void check(hvn_error_code r, const char* what) {
  if (r != HVN_ERROR_NONE) {
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  pin_to(o.cpu_b);
  hvn_error_code result = HVN_ERROR_NONE;
  const hvn_library_configuration config{48000, kFrames, 2, false, 1};
  hvn_handle h = hvn_initialize_library(nullptr, nullptr, &result, config);
  if (h == nullptr) {
    std::fprintf(stderr, "hvn_initialize_library failed: %d\n", static_cast<int>(result));
    return 1;
  }
  // Room 1's talkers are talker, talker + 1, ...
  enum { listener = 1, slow = 2, talker = 10 };
  for (int room : {1, 2}) {
    check(hvn_create_room(h, room), "hvn_create_room");
    check(hvn_add_participant(h, room, listener, "listener", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
          "hvn_add_participant");
    for (int t = 0; t < (room == 1 ? o.talkers : 1); ++t)
      check(hvn_add_participant(h, room, talker + t, "talker",
                                {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
            "hvn_add_participant");
  }
  check(hvn_add_participant(h, 1, slow, "slow", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
        "hvn_add_participant");
  check(hvn_set_participant_state(h, 1, slow, HVN_CONTROL_MIXING_3D_ENABLE, 1),
        "hvn_set_participant_state");

  std::atomic<bool> stop{false};
  std::atomic<bool> slow_may_start{false};
  durations input_calls, unrelated_periods;
  std::atomic<long> listener_heard{0}, low_priority_calls{0}, churns{0};
  input_calls.ms.reserve(static_cast<size_t>(o.seconds) * 200 * o.talkers);
  unrelated_periods.ms.reserve(static_cast<size_t>(o.seconds) * 200);
  const auto start = clock_type::now() + std::chrono::milliseconds(50);
  std::vector<std::thread> threads;
  double low_priority_longest = 0;  // written by that thread alone, read after the join

  threads.emplace_back([&] {
    pin_to(o.cpu_b);
    std::vector<float> in(kFrames);
    long period = 0;
    paced(stop, start, [&] {
      for (int i = 0; i < kFrames; ++i) in[i] = 0.1f * std::sin(0.03f * static_cast<float>(i));
      for (int t = 0; t < o.talkers; ++t) {
        const auto t0 = clock_type::now();
        check(hvn_input_audio_float(h, 1, talker + t, in.data(), kFrames), "room 1 input");
        input_calls.add(ms_since(t0));
      }
      if (++period == 100) slow_may_start.store(true);
    });
  });
  threads.emplace_back([&] {
    pin_to(o.cpu_b);
    std::vector<float> out(2 * kFrames);
    paced(stop, start + kPeriod / 2 + std::chrono::milliseconds(20), [&] {
      if (hvn_output_audio_float(h, 1, listener, out.data()) == HVN_ERROR_NONE)
        listener_heard.fetch_add(1);
    });
  });
  threads.emplace_back([&] {
    pin_to(o.cpu_b);
    std::vector<float> in(kFrames, 0.05f), out(2 * kFrames);
    paced(stop, start + kPeriod / 4, [&] {
      const auto t0 = clock_type::now();
      check(hvn_input_audio_float(h, 2, talker, in.data(), kFrames), "room 2 input");
      const hvn_error_code r = hvn_output_audio_float(h, 2, listener, out.data());
      if (r != HVN_ERROR_NONE && r != HVN_ERROR_NO_INPUT_AUDIO) check(r, "room 2 output");
      unrelated_periods.add(ms_since(t0));
    });
  });
  if (o.churn) {
    threads.emplace_back([&] {
      pin_to(o.cpu_b);
      clock_type::time_point next = start;
      while (!stop.load()) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
        check(hvn_create_room(h, 3), "hvn_create_room");
        check(hvn_destroy_room(h, 3), "hvn_destroy_room");
        churns.fetch_add(1);
      }
    });
  }
  for (int b = 0; b < o.busy; ++b) {
    threads.emplace_back([&] {
      pin_to(o.cpu_a);
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  threads.emplace_back([&] {
    pin_to(o.cpu_a);
    lower_priority(o.policy);
    if (o.mode == "listener") {
      // A second behind the talker from its first pull on.
      while (!slow_may_start.load() && !stop.load()) std::this_thread::sleep_for(kPeriod);
      std::vector<float> out(2 * kFrames);
      const auto pull = [&] {
        const auto t0 = clock_type::now();
        hvn_output_audio_float(h, 1, slow, out.data());
        low_priority_longest = std::max(low_priority_longest, ms_since(t0));
        low_priority_calls.fetch_add(1, std::memory_order_relaxed);
      };
      if (o.slow_paced) {
        paced(stop, clock_type::now(), pull);
      } else {
        while (!stop.load(std::memory_order_relaxed)) pull();
      }
    } else {
      int count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = clock_type::now();
        hvn_get_room_count(h, &count);
        low_priority_longest = std::max(low_priority_longest, ms_since(t0));
        low_priority_calls.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  std::this_thread::sleep_until(start + std::chrono::seconds(o.seconds));
  stop.store(true);
  for (auto& t : threads) t.join();

  const int periods = o.seconds * 100;
  std::printf(
      "mode %s%s, low-priority thread %s, %d s, CPUs %d (busy x%d + low priority) and %d, "
      "churn %s\n"
      "  room 1 talker input call: longest %.2f ms, p99 %.3f ms, %zu calls in %d periods\n"
      "  room 2 (unrelated) period: longest %.2f ms, p99 %.3f ms, %zu of %d periods\n"
      "  room 1 paced listener heard audio in %ld of %d periods\n"
      "  low-priority calls %ld (longest %.2f ms), room churns %ld\n",
      o.mode.c_str(), o.mode == "query" ? "" : (o.slow_paced ? " (paced)" : " (flat out)"),
      o.policy.c_str(), o.seconds, o.cpu_a, o.busy, o.cpu_b,
      o.churn ? "on" : "off", input_calls.longest(), input_calls.percentile(0.99),
      input_calls.ms.size(), periods, unrelated_periods.longest(),
      unrelated_periods.percentile(0.99), unrelated_periods.ms.size(), periods,
      listener_heard.load(), periods,
      low_priority_calls.load(), low_priority_longest, churns.load());
  hvn_destroy_library(h);
  return 0;
}
