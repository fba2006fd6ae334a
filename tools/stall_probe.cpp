// Reproduces a host whose threads are sometimes descheduled, and prints how
// long the other threads' audio calls and a periodic control call took
// meanwhile.
//
//   stall_probe [--mode listener|query|audio] [--policy idle|nice19|normal]
//               [--seconds N] [--cpus A,B] [--busy N] [--churn on|off]
//               [--slow paced|flat] [--talkers N]
//               [--control none|churn|position|layout] [--control-period MS]
//               [--audio-threads N]
//
// Listener and query modes:
// Room 1: --talkers talkers (8), fed by one thread, and a listener on its
// own thread, both paced every 10 ms.
// Room 2, unrelated: a talker and a listener whose period (input, then
// output) runs on one paced thread. These run on CPU B, as does the control
// thread (below).
// On CPU A, --busy threads spin at normal priority beside one thread at low
// priority (SCHED_IDLE, nice 19, or normal for a baseline), which in
// listener mode is a third listener of room 1 with 3D on that starts a
// second behind the talker and then pulls one block per period (paced, so
// it stays that far behind and reads the oldest blocks kept) or flat out,
// and in query mode calls hvn_get_room_count flat out.
// Prints the longest and 99th-percentile talker input call of room 1, the
// longest period of room 2, and in how many of the run's 10 ms periods each
// paced thread got its call done (a stalled one skips the periods it missed),
// room 1's listener with audio.
//
// Audio mode: --audio-threads threads (twice the CPUs this process may use),
// at normal priority and not pinned, each run input and output for their own
// 8 regular participants of room 1 back to back, unpaced. Prints how many
// audio calls were done.
//
// Control call, at normal priority on its own thread, every --control-period
// ms (a call that overruns is not made up afterwards):
//   churn     creates and destroys room 3 (the default in listener and query
//             mode, every 100 ms; --churn on|off is churn or none);
//   position  moves a talker of room 1 between two positions;
//   layout    switches room 1 between two open layouts of a temporary room
//             configuration file (the default in audio mode, every 20 ms).
// Prints its longest, median and 99th-percentile call and how many were done.
// Every run prints the load average at its start and end.
//
// Only the public interface is used, so the same source builds against any
// version of the library.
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
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "halvorn.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kFrames = 480;
constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr int kPerAudioThread = 8;  // participants each audio thread drives

struct options {
  std::string mode = "listener";
  std::string policy = "idle";
  int seconds = 5;
  int cpu_a = -1;
  int cpu_b = -1;
  int busy = 2;
  bool slow_paced = true;
  int talkers = 8;
  std::string control;     // empty: the mode's default
  int control_period = 0;  // ms; 0: the mode's default
  int audio_threads = 0;   // 0: twice the usable CPUs
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: stall_probe [--mode listener|query|audio] [--policy idle|nice19|normal] "
               "[--seconds N] [--cpus A,B] [--busy N] [--churn on|off] [--slow paced|flat] "
               "[--talkers N] [--control none|churn|position|layout] [--control-period MS] "
               "[--audio-threads N]\n"
               "  --policy, --cpus, --busy, --slow and --talkers apply to listener and query "
               "mode,\n"
               "  --audio-threads to audio mode; --churn on|off is --control churn|none.\n"
               "  The control call defaults to churn every 100 ms, in audio mode to layout "
               "every 20 ms.\n");
  std::exit(2);
}

std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--mode" && (v == "listener" || v == "query" || v == "audio")) {
      o.mode = v;
    } else if (a == "--policy" && (v == "idle" || v == "nice19" || v == "normal")) {
      o.policy = v;
    } else if (a == "--seconds") {
      o.seconds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--cpus" && std::sscanf(v.c_str(), "%d,%d", &o.cpu_a, &o.cpu_b) == 2) {
    } else if (a == "--busy") {
      o.busy = std::max(0, std::atoi(v.c_str()));
    } else if (a == "--churn" && (v == "on" || v == "off")) {
      o.control = v == "on" ? "churn" : "none";
    } else if (a == "--talkers") {
      o.talkers = std::clamp(std::atoi(v.c_str()), 1, 100);
    } else if (a == "--slow" && (v == "paced" || v == "flat")) {
      o.slow_paced = v == "paced";
    } else if (a == "--control" &&
               (v == "none" || v == "churn" || v == "position" || v == "layout")) {
      o.control = v;
    } else if (a == "--control-period" && std::atoi(v.c_str()) > 0) {
      o.control_period = std::min(60000, std::atoi(v.c_str()));
    } else if (a == "--audio-threads" && std::atoi(v.c_str()) > 0) {
      o.audio_threads = std::min(1000, std::atoi(v.c_str()));
    } else {
      usage();
    }
  }
  const bool audio = o.mode == "audio";
  if (o.control.empty()) o.control = audio ? "layout" : "churn";
  if (o.control_period == 0) o.control_period = audio ? 20 : 100;
  const std::vector<int> cpus = usable_cpus();
  if (o.audio_threads == 0)
    o.audio_threads = 2 * static_cast<int>(std::max<size_t>(1, cpus.size()));
  if (!audio && o.cpu_a < 0) {
    // The last two CPUs this process may use.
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
    std::fprintf(stderr, "%s failed: %d (%s)\n", what, static_cast<int>(r),
                 hvn_error_code_to_string(r));
    std::exit(1);
  }
}

// The first three fields of /proc/loadavg.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  if (std::sscanf(line, "%lf %lf %lf", &one, &five, &fifteen) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// Two open layouts, so that a room's layout can be switched; id 1 is the
// default, like the fallback layout a host without a file gets.
const char* const kTwoOpenLayouts =
    R"({"default":"open","room_list":{
  "open":{"id":1,"desc":"open","allowParticipantStacking":true,"openRoom":true,
          "centerPoint":{"x":0,"y":0,"z":0},"seats":[{"x":0,"y":0,"z":0}]},
  "open_ring":{"id":2,"desc":"open, three seats","allowParticipantStacking":true,"openRoom":true,
               "centerPoint":{"x":0,"y":0,"z":0},
               "seats":[{"x":-100,"y":0,"z":100},{"x":0,"y":0,"z":100},{"x":100,"y":0,"z":100}]}}})";

// Writes the two layouts to a new temporary file and returns its path.
std::string write_room_configuration() {
  std::string path = (std::filesystem::temp_directory_path() / "stall_probe_rooms_XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::fprintf(stderr, "cannot create a temporary room configuration file\n");
    std::exit(1);
  }
  const size_t length = std::strlen(kTwoOpenLayouts);
  const bool written = write(fd, kTwoOpenLayouts, length) == static_cast<ssize_t>(length);
  close(fd);
  if (!written) {
    unlink(path.c_str());
    std::fprintf(stderr, "cannot write the temporary room configuration file\n");
    std::exit(1);
  }
  return path;
}

const char* control_description(const std::string& control) {
  if (control == "churn") return "create + destroy of room 3";
  if (control == "position") return "hvn_set_participant_position in room 1";
  if (control == "layout") return "hvn_set_room_layout of room 1, layouts 2 and 1 in turn";
  return "none";
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  const bool audio_mode = o.mode == "audio";
  // Threads inherit this; audio mode's threads are not pinned.
  if (!audio_mode) pin_to(o.cpu_b);
  hvn_error_code result = HVN_ERROR_NONE;
  const hvn_library_configuration config{48000, kFrames, 2, false, 1};
  // The library reads the file while it initialises only.
  const std::string rooms_file = o.control == "layout" ? write_room_configuration() : "";
  hvn_handle h = hvn_initialize_library(rooms_file.empty() ? nullptr : rooms_file.c_str(), nullptr,
                                        &result, config);
  if (!rooms_file.empty()) unlink(rooms_file.c_str());
  if (h == nullptr) {
    std::fprintf(stderr, "hvn_initialize_library failed: %d\n", static_cast<int>(result));
    return 1;
  }
  // Room 1's talkers are talker, talker + 1, ...; audio mode's participants
  // are first_audio, first_audio + 1, ...
  enum { listener = 1, slow = 2, talker = 10, first_audio = 100 };
  if (audio_mode) {
    check(hvn_create_room(h, 1), "hvn_create_room");
    for (int p = 0; p < o.audio_threads * kPerAudioThread; ++p)
      check(
          hvn_add_participant(h, 1, first_audio + p, "audio", {48000, 1, HVN_PARTICIPANT_REGULAR}),
          "hvn_add_participant");
  } else {
    for (int room : {1, 2}) {
      check(hvn_create_room(h, room), "hvn_create_room");
      check(hvn_add_participant(h, room, listener, "listener",
                                {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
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
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> slow_may_start{false};
  durations input_calls, unrelated_periods, control_calls;
  std::atomic<long> listener_heard{0}, low_priority_calls{0};
  if (!audio_mode) {
    input_calls.ms.reserve(static_cast<size_t>(o.seconds) * 200 * o.talkers);
    unrelated_periods.ms.reserve(static_cast<size_t>(o.seconds) * 200);
  }
  control_calls.ms.reserve(static_cast<size_t>(o.seconds) * 1000 / o.control_period + 16);
  const auto start = clock_type::now() + std::chrono::milliseconds(50);
  std::vector<std::thread> threads;
  double low_priority_longest = 0;  // written by that thread alone, read after the join
  int last_layout = 1;              // written by the control thread alone
  // Each audio thread's counts, written once as it ends.
  std::vector<long> audio_calls(static_cast<size_t>(o.audio_threads), 0);
  std::vector<long> audio_heard(static_cast<size_t>(o.audio_threads), 0);
  const std::string load_at_start = load_average();

  if (audio_mode) {
    for (int a = 0; a < o.audio_threads; ++a) {
      threads.emplace_back([&, a] {
        std::vector<float> in(kFrames), out(2 * kFrames);
        for (int i = 0; i < kFrames; ++i)
          in[i] = 0.1f * std::sin(0.03f * static_cast<float>(i + 37 * a));
        const int first = first_audio + a * kPerAudioThread;
        long calls = 0, heard = 0;
        bool counting = false;
        // Runs from its creation on, so every thread is busy by the start;
        // calls before the start are not counted.
        while (!stop.load(std::memory_order_relaxed)) {
          long round_heard = 0;
          for (int p = first; p < first + kPerAudioThread; ++p) {
            check(hvn_input_audio_float(h, 1, p, in.data(), kFrames), "audio input");
            const hvn_error_code r = hvn_output_audio_float(h, 1, p, out.data());
            if (r == HVN_ERROR_NONE) {
              ++round_heard;
            } else if (r != HVN_ERROR_NO_INPUT_AUDIO) {
              check(r, "audio output");
            }
          }
          if (counting) {
            calls += 2 * kPerAudioThread;
            heard += round_heard;
          } else if (clock_type::now() >= start) {
            counting = true;
          }
        }
        audio_calls[static_cast<size_t>(a)] = calls;
        audio_heard[static_cast<size_t>(a)] = heard;
      });
    }
  } else {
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
  }
  if (o.control != "none") {
    threads.emplace_back([&] {
      if (!audio_mode) pin_to(o.cpu_b);
      // In audio mode the first of the first audio thread's participants.
      const int moved = audio_mode ? first_audio : talker;
      const auto period = std::chrono::milliseconds(o.control_period);
      // Deadlines in the run only, so an unstalled run does exactly the
      // calls due; as in paced, an overrun is not made up.
      const auto end = start + std::chrono::seconds(o.seconds);
      long round = 0;
      for (auto next = start; next < end && !stop.load();
           next = std::max(next, clock_type::now())) {
        std::this_thread::sleep_until(next);
        next += period;
        const bool odd = (round++ & 1) != 0;
        const auto t0 = clock_type::now();
        if (o.control == "churn") {
          check(hvn_create_room(h, 3), "hvn_create_room");
          check(hvn_destroy_room(h, 3), "hvn_destroy_room");
        } else if (o.control == "position") {
          const hvn_position p = odd ? hvn_position{100, 0, 100} : hvn_position{-100, 0, 100};
          check(hvn_set_participant_position(h, 1, moved, p, {0, 0}),
                "hvn_set_participant_position");
        } else {
          const int layout = odd ? 1 : 2;
          check(hvn_set_room_layout(h, 1, layout), "hvn_set_room_layout");
          last_layout = layout;
        }
        control_calls.add(ms_since(t0));
      }
    });
  }
  for (int b = 0; !audio_mode && b < o.busy; ++b) {
    threads.emplace_back([&] {
      pin_to(o.cpu_a);
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  if (!audio_mode) {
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
  }

  std::this_thread::sleep_until(start + std::chrono::seconds(o.seconds));
  stop.store(true);
  for (auto& t : threads) t.join();
  const std::string load_at_end = load_average();

  // The switches took effect, not only returned success.
  int layout_now = 0;
  if (o.control == "layout") {
    check(hvn_get_room_layout(h, 1, &layout_now), "hvn_get_room_layout");
    if (layout_now != last_layout) {
      std::fprintf(stderr, "room 1 has layout %d, not %d as last set\n", layout_now, last_layout);
      return 1;
    }
  }

  const long churns = o.control == "churn" ? static_cast<long>(control_calls.ms.size()) : 0;
  if (audio_mode) {
    long calls = 0, heard = 0;
    for (size_t a = 0; a < audio_calls.size(); ++a) {
      calls += audio_calls[a];
      heard += audio_heard[a];
    }
    std::printf(
        "mode audio, %d threads x %d regular participants in room 1, %d s, not pinned\n"
        "  audio calls (input + output): %ld, %.0f per s; %ld of %ld outputs with audio\n",
        o.audio_threads, kPerAudioThread, o.seconds, calls, static_cast<double>(calls) / o.seconds,
        heard, calls / 2);
  } else {
    const int periods = o.seconds * 100;
    std::printf(
        "mode %s%s, low-priority thread %s, %d s, CPUs %d (busy x%d + low priority) and %d, "
        "churn %s\n"
        "  room 1 talker input call: longest %.2f ms, p99 %.3f ms, %zu calls in %d periods\n"
        "  room 2 (unrelated) period: longest %.2f ms, p99 %.3f ms, %zu of %d periods\n"
        "  room 1 paced listener heard audio in %ld of %d periods\n"
        "  low-priority calls %ld (longest %.2f ms), room churns %ld\n",
        o.mode.c_str(), o.mode == "query" ? "" : (o.slow_paced ? " (paced)" : " (flat out)"),
        o.policy.c_str(), o.seconds, o.cpu_a, o.busy, o.cpu_b, o.control == "churn" ? "on" : "off",
        input_calls.longest(), input_calls.percentile(0.99), input_calls.ms.size(), periods,
        unrelated_periods.longest(), unrelated_periods.percentile(0.99),
        unrelated_periods.ms.size(), periods, listener_heard.load(), periods,
        low_priority_calls.load(), low_priority_longest, churns);
  }
  if (o.control == "none") {
    std::printf("  control call: none\n");
  } else {
    std::printf(
        "  control call (%s) every %d ms: longest %.2f ms, median %.3f ms, p99 %.3f ms, "
        "%zu done of %d due\n",
        control_description(o.control), o.control_period, control_calls.longest(),
        control_calls.percentile(0.5), control_calls.percentile(0.99), control_calls.ms.size(),
        o.seconds * 1000 / o.control_period);
    if (o.control == "layout")
      std::printf("  room 1 ended at layout %d, as last set\n", layout_now);
  }
  std::printf("  load average: start %s, end %s\n", load_at_start.c_str(), load_at_end.c_str());
  hvn_destroy_library(h);
  return 0;
}
