// One large room through the C interface, against a floor measured in the
// same run.
//
// The room: N regular mono 48 kHz participants on a circle of radius 150,
// each a talker and a listener with 3D on, 480 frames per call, stereo
// output. One iteration is one audio period on T host threads: every input
// call (participants split over the threads), then every output call. The
// figures:
// - period_median, period_p99: wall time of a period (µs);
// - rt_factor: 10 ms over the median period (real time above 1), and
//   rt_factor_p99 the same over the 99th percentile;
// - pair: median period x T / (N x (N - 1)), the thread time per
//   listener-source pair (µs);
// - cpu_median, pair_cpu: the CPU time the T threads spent on a period
//   (summed), and per pair, which a busy machine disturbs less than wall
//   time; floor_cpu and floor_cpu_ratio the same for the floor;
// - input_median: wall time of the input half of a period alone (µs);
// - floor_median: the same period done as plain loops on the same threads:
//   each talker's two forward transforms once, for every pair the 4 x M
//   multiply-adds of N/2 + 1 bins streaming that pair's own spectra (the
//   bytes the renderer keeps per pair), each listener's four inverse
//   transforms; floor_ratio is period_median over floor_median;
// - heap_MiB: heap in use for the library with the room built (malloc's
//   own count, so memory freed by an earlier run does not hide it),
//   library_MiB the part of it the handle takes before any room,
//   participant_KiB and pair_KiB the rest per participant and per pair;
// - rss_MiB: resident size of the process with the room built, as the first
//   run of a configuration in the process found it (run one configuration
//   per process for a clean figure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <map>
#include <tuple>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/halvorn_common_object.h"
#include "foundation/halvorn_math.h"
#include "halvorn.h"
#include "spatial/halvorn_bin_kernels.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace {

constexpr int kFrames = 480;
constexpr int kRoom = 1;
constexpr double kPeriodSeconds = kFrames / 48000.0;

using clock_type = std::chrono::steady_clock;

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// T threads, the caller being thread 0: run(job) calls job(t) on each and
// returns when all are done. cpu_us() is the CPU time all of them spent in
// jobs so far.
class host_threads {
 public:
  explicit host_threads(int count)
      : count(count), start(count), done(count), cpu(static_cast<size_t>(count)) {
    for (int t = 1; t < count; ++t) {
      workers.emplace_back([this, t] {
        for (;;) {
          start.arrive_and_wait();
          if (stopping) return;
          timed(t);
          done.arrive_and_wait();
        }
      });
    }
  }
  double cpu_us() const {
    double sum = 0;
    for (const auto& c : cpu) sum += c.load();
    return sum;
  }
  ~host_threads() {
    stopping = true;
    start.arrive_and_wait();
    for (auto& w : workers) w.join();
  }
  void run(const std::function<void(int)>& work) {
    job = &work;
    start.arrive_and_wait();
    timed(0);
    done.arrive_and_wait();
  }
  const int count;

 private:
  void timed(int t) {
    const double t0 = thread_cpu_us();
    (*job)(t);
    cpu[t].store(cpu[t].load() + thread_cpu_us() - t0);
  }

  std::barrier<> start;
  std::barrier<> done;
  const std::function<void(int)>* job = nullptr;
  std::atomic<bool> stopping{false};
  std::vector<std::atomic<double>> cpu;
  std::vector<std::thread> workers;
};

double resident_mib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<double>(resident) * 4096.0 / (1 << 20);
}

double heap_mib() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

std::vector<float> noise(int n, unsigned seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// The plain-loop version of one period, with every pair's spectra of its own.
class room_floor {
 public:
  room_floor(int participants, int quality)
      : n(participants),
        common(halvorn_make_common_object({48000, kFrames, 2, false, quality})),
        fft_size(common.fft_size),
        partitions(common.num_partitions),
        bins(halvorn::half_spectrum_bins(fft_size)),
        stride(halvorn::half_spectrum_stride(fft_size)),
        kernels(halvorn::bin_kernels::active()),
        pair_floats(static_cast<std::size_t>(2) * partitions * stride),
        spectra(static_cast<std::size_t>(n) * (n - 1) * pair_floats),
        talker_spectra(static_cast<std::size_t>(n) * 2 * stride),
        lines(static_cast<std::size_t>(n) * 4 * partitions * stride),
        accumulators(static_cast<std::size_t>(n) * 4 * fft_size),
        voice(noise(kFrames, 7, 0.1f)) {
    // Plausible filter values, no denormals.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (Ipp32fc& c : spectra) c = {u(rng), u(rng)};
    for (Ipp32fc& c : lines) c = {0, 0};
    for (Ipp32fc& c : talker_spectra) c = {0, 0};
    for (float& a : accumulators) a = 0;
  }

  void make_transforms(int threads) {
    for (int t = 0; t < threads; ++t) {
      forward.push_back(std::make_unique<halvorn::half_spectrum_fft>(fft_size, false));
      inverse.push_back(std::make_unique<halvorn::half_spectrum_fft>(fft_size, true));
    }
  }

  void talkers(int t, int threads) {
    halvorn::half_spectrum_fft& f = *forward[t];
    for (int s = t; s < n; s += threads) {
      hvn_copy(voice.data(), f.input(), kFrames);
      hvn_copy(f.forward(), talker(s, 0), bins);
      hvn_copy(f.forward(), talker(s, 1), bins);
    }
  }

  void listeners(int t, int threads) {
    for (int l = t; l < n; l += threads) {
      Ipp32fc* line = lines.data() + static_cast<std::size_t>(l) * 4 * partitions * stride;
      const Ipp32fc* pair = spectra.data() + static_cast<std::size_t>(l) * (n - 1) * pair_floats;
      for (int s = 0; s < n; ++s) {
        if (s == l) continue;
        const Ipp32fc* hl = pair;
        const Ipp32fc* hr = pair + static_cast<std::size_t>(partitions) * stride;
        for (int p = 0; p < partitions; ++p) {
          int k = slot + p;
          if (k >= partitions) k -= partitions;
          Ipp32fc* at = line + static_cast<std::size_t>(k) * 4 * stride;
          kernels.binaural_multiply_add(talker(s, 0), talker(s, 1), hl + p * stride,
                                        hr + p * stride, at, at + stride, at + 2 * stride,
                                        at + 3 * stride, bins);
        }
        pair += pair_floats;
      }
      float* acc = accumulators.data() + static_cast<std::size_t>(l) * 4 * fft_size;
      Ipp32fc* current = line + static_cast<std::size_t>(slot) * 4 * stride;
      for (int w = 0; w < 4; ++w) {
        inverse[t]->inverse_add(current + w * stride, acc + w * fft_size);
        hvn_shift_and_clear(acc + w * fft_size, kFrames, fft_size);
      }
      hvn_zero(current, 4 * stride);
    }
  }

  void advance() { slot = slot + 1 == partitions ? 0 : slot + 1; }

 private:
  Ipp32fc* talker(int s, int stream) {
    return talker_spectra.data() + (static_cast<std::size_t>(s) * 2 + stream) * stride;
  }

  const int n;
  const halvorn_common_object common;
  const int fft_size, partitions, bins, stride;
  const halvorn::bin_kernel_table& kernels;
  const std::size_t pair_floats;
  hvn_buffer<Ipp32fc> spectra;
  hvn_buffer<Ipp32fc> talker_spectra;
  hvn_buffer<Ipp32fc> lines;
  hvn_buffer<float> accumulators;
  std::vector<float> voice;
  std::vector<std::unique_ptr<halvorn::half_spectrum_fft>> forward, inverse;
  int slot = 0;
};

// Wall and CPU time of each of `periods` periods.
void time_periods(int periods, const host_threads& threads, const std::function<void()>& period,
                  std::vector<double>* wall, std::vector<double>* cpu) {
  for (int i = 0; i < periods; ++i) {
    const double c0 = threads.cpu_us();
    const auto t0 = clock_type::now();
    period();
    wall->push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    cpu->push_back(threads.cpu_us() - c0);
  }
}

void BM_room(benchmark::State& state) {
  const int participants = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  const int thread_count = static_cast<int>(state.range(2));
  const double pairs = static_cast<double>(participants) * (participants - 1);

  const double heap_before = heap_mib();
  hvn_error_code result;
  const hvn_handle h =
      hvn_initialize_library(nullptr, nullptr, &result, {48000, kFrames, 2, false, quality});
  if (h == nullptr) {
    state.SkipWithError("no handle");
    return;
  }
  const double heap_library = heap_mib();
  hvn_create_room(h, kRoom);
  for (int id = 1; id <= participants; ++id) {
    hvn_add_participant(h, kRoom, id, "p", {48000, 1, HVN_PARTICIPANT_REGULAR});
    const double a = 2.0 * 3.141592653589793 * id / participants;
    hvn_set_participant_position(
        h, kRoom, id,
        {static_cast<int>(150 * std::sin(a)), 0, static_cast<int>(150 * std::cos(a))}, {0, 0});
    hvn_set_participant_state(h, kRoom, id, HVN_CONTROL_MIXING_3D_ENABLE, 1);
  }
  std::vector<std::vector<float>> voices;
  for (int p = 0; p < participants; ++p) voices.push_back(noise(kFrames, 10 + p, 0.1f));
  std::vector<std::vector<float>> outs(thread_count, std::vector<float>(2 * kFrames));

  host_threads threads(thread_count);
  const std::function<void(int)> inputs = [&](int t) {
    for (int id = 1 + t; id <= participants; id += thread_count)
      hvn_input_audio_float(h, kRoom, id, voices[id - 1].data(), kFrames);
  };
  const std::function<void(int)> outputs = [&](int t) {
    for (int id = 1 + t; id <= participants; id += thread_count) {
      hvn_output_audio_float(h, kRoom, id, outs[t].data());
      benchmark::DoNotOptimize(outs[t].data());
    }
  };
  double input_us = 0;
  const auto period = [&] {
    const auto t0 = clock_type::now();
    threads.run(inputs);
    input_us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    threads.run(outputs);
  };
  // The first periods compute every pair's spectra; the room stays put after.
  for (int i = 0; i < 3; ++i) period();
  const double heap_room = heap_mib();
  // Resident size as the first run of this configuration found it.
  static std::map<std::tuple<int, int, int>, double> first_rss;
  const double rss_room =
      first_rss.emplace(std::make_tuple(participants, quality, thread_count), resident_mib())
          .first->second;

  std::vector<double> times, cpu_times, input_times;
  for (auto _ : state) {
    const double c0 = threads.cpu_us();
    const auto t0 = clock_type::now();
    period();
    const double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    times.push_back(us);
    cpu_times.push_back(threads.cpu_us() - c0);
    input_times.push_back(input_us);
    state.SetIterationTime(us * 1e-6);
  }
  hvn_destroy_library(h);

  // The floor, with the room gone so both never share the memory.
  std::vector<double> floor_times, floor_cpu_times;
  {
    room_floor floor(participants, quality);
    floor.make_transforms(thread_count);
    const std::function<void(int)> talk = [&](int t) { floor.talkers(t, thread_count); };
    const std::function<void(int)> listen = [&](int t) { floor.listeners(t, thread_count); };
    const auto floor_period = [&] {
      threads.run(talk);
      threads.run(listen);
      floor.advance();
    };
    for (int i = 0; i < 3; ++i) floor_period();
    time_periods(std::max<int>(20, std::min<int>(200, static_cast<int>(times.size()))), threads,
                 floor_period, &floor_times, &floor_cpu_times);
  }

  const double median = percentile(times, 0.5);
  const double p99 = percentile(times, 0.99);
  const double floor_median = percentile(floor_times, 0.5);
  state.counters["period_median"] = median;
  state.counters["period_p99"] = p99;
  state.counters["rt_factor"] = kPeriodSeconds * 1e6 / median;
  state.counters["rt_factor_p99"] = kPeriodSeconds * 1e6 / p99;
  state.counters["pair"] = median * thread_count / pairs;
  state.counters["floor_median"] = floor_median;
  state.counters["floor_pair"] = floor_median * thread_count / pairs;
  state.counters["floor_ratio"] = median / floor_median;
  const double cpu_median = percentile(cpu_times, 0.5);
  const double floor_cpu = percentile(floor_cpu_times, 0.5);
  state.counters["cpu_median"] = cpu_median;
  state.counters["input_median"] = percentile(input_times, 0.5);
  state.counters["pair_cpu"] = cpu_median / pairs;
  state.counters["floor_cpu"] = floor_cpu;
  state.counters["floor_cpu_ratio"] = cpu_median / floor_cpu;
  state.counters["rss_MiB"] = rss_room;
  state.counters["heap_MiB"] = heap_room - heap_before;
  state.counters["library_MiB"] = heap_library - heap_before;
  state.counters["participant_KiB"] = (heap_room - heap_library) * 1024.0 / participants;
  state.counters["pair_KiB"] = (heap_room - heap_library) * 1024.0 / pairs;
  state.counters["periods"] = static_cast<double>(times.size());
}

void room_sizes(benchmark::internal::Benchmark* b) {
  for (int quality : {1, 3, 5})
    for (int participants : {32, 64, 100, 150})
      for (int threads : {1, 4, 8}) b->Args({participants, quality, threads});
  b->ArgNames({"N", "quality", "T"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_room)->Apply(room_sizes);

// Further sizes at 8 threads, to find the largest room each quality runs in
// real time (run with a filter: each takes a while to build).
void search_sizes(benchmark::internal::Benchmark* b) {
  for (int quality : {1, 3, 5})
    for (int participants : {24, 40, 48, 80, 90, 110, 120, 130, 175, 200, 250})
      b->Args({participants, quality, 8});
  b->ArgNames({"N", "quality", "T"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_room)->Name("BM_room_search")->Apply(search_sizes);

}  // namespace
BENCHMARK_MAIN();
