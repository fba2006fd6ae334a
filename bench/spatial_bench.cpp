// Costs of the binaural renderer and the loudspeaker canceller, with two
// yardsticks measured in the same run:
// - the anchor: the same convolutions (same count, lengths and partition
//   size) done by zita-convolver, a widely used partitioned convolution
//   engine;
// - the floor: the renderer's own transforms and multiply-adds alone, with
//   none of its bookkeeping.
// Pair figures are per period and per listener-source pair.
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/halvorn_common_object.h"
#include "halvorn.h"
#include "foundation/halvorn_math.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "spatial/halvorn_dataset_spectra.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_bin_kernels.h"

namespace {

constexpr int kSources = 16;  // pairs per listener, where not an argument

std::vector<float> noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// A handle's common object with the built-in dataset spectra.
struct spatial_handle {
  spatial_handle(int frames, int quality)
      : common(halvorn_make_common_object({48000, frames, 2, false, quality})),
        spectra(&common) {}
  halvorn_common_object common;
  halvorn::dataset_spectra spectra;
};

void set_pair_counters(benchmark::State& state, const spatial_handle& h, int pairs = kSources) {
  state.counters["pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["M"] = h.common.num_partitions;
  state.counters["N"] = h.common.fft_size;
}

// One listener hearing talkers placed around it, each supplying a block
// every period; positions do not change, as between room updates. With many
// talkers the per-pair spectra no longer fit the caches.
void BM_mixer_3d_pair(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  const int kSources = static_cast<int>(state.range(2));
  spatial_handle h(frames, quality);
  mixer_3d renderer(&h.common, frames);
  std::vector<std::unique_ptr<hrtf_source>> sources;
  std::vector<halvorn::hrtf_placement> placements;
  for (int s = 0; s < kSources; ++s) {
    sources.push_back(std::make_unique<hrtf_source>(frames));
    placements.push_back({s * 23 - 180, (s % 5) * 20 - 40, 40 + s * 15, 0});
  }
  const std::vector<float> in = noise(frames * kSources, 1);
  std::vector<float> out(2 * frames);
  for (auto _ : state) {
    for (int s = 0; s < kSources; ++s) {
      renderer.update_source_in_3d_mixer(*sources[s], placements[s], 1);
      renderer.convolve_source(*sources[s], placements[s], in.data() + s * frames, 1, 6, 300);
    }
    renderer.render(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  set_pair_counters(state, h, kSources);
  state.counters["dataset_MiB"] =
      static_cast<double>(h.spectra.hrtf_bytes()) / (1 << 20);
  state.counters["pair_KiB"] = static_cast<double>(sources[0]->memory_bytes()) / 1024;
  state.counters["renderer_KiB"] = static_cast<double>(renderer.memory_bytes()) / 1024;
}

// The renderer's unavoidable work for the same pairs: per source two
// forward transforms and 4 x M multiply-adds of N/2 + 1 bins, per period
// four inverse transforms.
void BM_mixer_3d_floor(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  spatial_handle h(frames, quality);
  const int N = h.common.fft_size;
  const int M = h.common.num_partitions;
  const int bins = halvorn::half_spectrum_bins(N);
  const int stride = halvorn::half_spectrum_stride(N);
  halvorn::half_spectrum_fft a(N, false), b(N, false), inv(N, true);
  hvn_buffer<Ipp32fc> lines(M * 4 * stride);
  hvn_buffer<float> acc(N);
  const auto& k = halvorn::bin_kernels::active();
  const std::vector<float> in = noise(frames * kSources, 1);
  std::vector<const Ipp32fc*> left(kSources), right(kSources);
  for (int s = 0; s < kSources; ++s) {
    left[s] = h.common.hrtf_left_spectra[(s * 41) % 672];
    right[s] = h.common.hrtf_right_spectra[(s * 41) % 672];
  }
  int slot = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSources; ++s) {
      hvn_copy(in.data() + s * frames, a.input(), frames);
      hvn_copy(in.data() + s * frames, b.input(), frames);
      const Ipp32fc* x = a.forward();
      const Ipp32fc* y = b.forward();
      for (int p = 0; p < M; ++p) {
        Ipp32fc* l = lines.data() + static_cast<std::size_t>((slot + p) % M) * 4 * stride;
        k.binaural_multiply_add(x, y, left[s] + p * stride,
                                right[s] + p * stride, l, l + stride, l + 2 * stride,
                                l + 3 * stride, bins);
      }
    }
    for (int w = 0; w < 4; ++w) {
      inv.inverse_add(lines.data() + (static_cast<std::size_t>(slot) * 4 + w) * stride,
                      acc.data());
      benchmark::DoNotOptimize(acc.data());
    }
    hvn_zero(lines.data() + static_cast<std::size_t>(slot) * 4 * stride, 4 * stride);
    slot = (slot + 1) % M;
  }
  set_pair_counters(state, h);
}

// The anchor: kSources x 2 inputs (block and half-shifted stream), 4
// outputs (two ears, two streams), each input feeding its two ears with
// responses of M x P taps, one partition level of P, run in the caller's
// thread, with its vector multiply-adds. Each period processes P frames.
void BM_zita_convolver_pair(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  const halvorn_common_object c = halvorn_make_common_object({48000, frames, 2, false, quality});
  const int P = c.fft_size / 2;
  const int L = c.num_partitions * P;
  Convproc conv;
  // Its fastest settings: SSE multiply-adds and measured FFTW plans.
  conv.set_options(Convproc::OPT_VECTOR_MODE | Convproc::OPT_FFTW_MEASURE);
  if (conv.configure(2 * kSources, 4, L, P, P, P, 0.5f) != 0) {
    state.SkipWithError("zita-convolver refused the configuration");
    return;
  }
  std::vector<std::vector<float>> responses;
  for (int s = 0; s < kSources; ++s) {
    const int d = (s * 41) % 672;
    for (const float* table : {halvorn::j_l_irs, halvorn::j_r_irs}) {
      responses.emplace_back(table + static_cast<long>(d) * halvorn::hrtf_taps,
                             table + static_cast<long>(d) * halvorn::hrtf_taps + L);
    }
    for (int stream = 0; stream < 2; ++stream) {
      for (int ear = 0; ear < 2; ++ear) {
        conv.impdata_create(2 * s + stream, 2 * stream + ear, 1,
                            responses[2 * s + ear].data(), 0, L);
      }
    }
  }
  if (conv.start_process(0, 0) != 0) {
    state.SkipWithError("zita-convolver did not start");
    return;
  }
  const std::vector<float> in = noise(P * kSources, 1);
  for (auto _ : state) {
    for (int i = 0; i < 2 * kSources; ++i) hvn_copy(in.data() + (i / 2) * P, conv.inpdata(i), P);
    conv.process(true);
    benchmark::DoNotOptimize(conv.outdata(0));
  }
  conv.stop_process();
  conv.cleanup();
  state.counters["pair"] = benchmark::Counter(
      kSources, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["M"] = c.num_partitions;
  state.counters["N"] = c.fft_size;
}

void pair_sizes(benchmark::internal::Benchmark* b) {
  for (int frames : {480, 960}) {
    for (int quality : {1, 3, 5}) b->Args({frames, quality});
  }
  b->ArgNames({"frames", "quality"})->UseRealTime();
}

void pair_sizes_and_sources(benchmark::internal::Benchmark* b) {
  for (int frames : {480, 960}) {
    for (int quality : {1, 3, 5}) {
      for (int sources : {16, 128}) b->Args({frames, quality, sources});
    }
  }
  b->ArgNames({"frames", "quality", "sources"})->UseRealTime();
}

BENCHMARK(BM_mixer_3d_pair)->Apply(pair_sizes_and_sources);
BENCHMARK(BM_mixer_3d_floor)->Apply(pair_sizes);
BENCHMARK(BM_zita_convolver_pair)->Apply(pair_sizes);

// Recomputing one source's interpolated spectra (a move).
void BM_mixer_3d_move(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  spatial_handle h(frames, quality);
  mixer_3d renderer(&h.common, frames);
  hrtf_source source(frames);
  halvorn::hrtf_placement p{20, 10, 130, 0};
  for (auto _ : state) {
    source.position_changed = 1;
    renderer.update_source_in_3d_mixer(source, p, 1);
    benchmark::DoNotOptimize(source.hrtf_left.data());
  }
}
BENCHMARK(BM_mixer_3d_move)->Apply(pair_sizes);

// A whole conference through the C interface with 3D on: N regular mono
// participants at 48 kHz on a circle of radius 150 around the centre, all
// talking and listening, each hearing the N - 1 others binaurally. One
// iteration is one audio period. "pair" is the CPU time of a period per
// listener-source pair, "load" the period's CPU time over its duration (a
// ratio, printed in seconds per second): a
// room renders in real time on one core while load stays below 1.
void BM_conference_3d(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  const int participants = static_cast<int>(state.range(2));
  constexpr int kRoom = 1;
  hvn_error_code result;
  const hvn_handle h =
      hvn_initialize_library(nullptr, nullptr, &result, {48000, frames, 2, false, quality});
  hvn_create_room(h, kRoom);
  for (int id = 1; id <= participants; ++id) {
    hvn_add_participant(h, kRoom, id, "p", {48000, 1, HVN_PARTICIPANT_REGULAR});
    const double a = 2.0 * 3.141592653589793 * id / participants;
    hvn_set_participant_position(h, kRoom, id,
                                 {static_cast<int>(150 * std::sin(a)), 0,
                                  static_cast<int>(150 * std::cos(a))},
                                 {0, 0});
    hvn_set_participant_state(h, kRoom, id, HVN_CONTROL_MIXING_3D_ENABLE, 1);
  }
  std::vector<std::vector<float>> voices;
  for (int p = 0; p < participants; ++p) voices.push_back(noise(frames, 10 + p));
  std::vector<float> out(2 * frames);
  auto period = [&] {
    for (int id = 1; id <= participants; ++id)
      hvn_input_audio_float(h, kRoom, id, voices[id - 1].data(), frames);
    for (int id = 1; id <= participants; ++id) {
      hvn_output_audio_float(h, kRoom, id, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  };
  // The first period computes every pair's spectra; the room stays put after.
  period();
  for (auto _ : state) period();
  const double pairs = static_cast<double>(participants) * (participants - 1);
  state.counters["pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["load"] = benchmark::Counter(
      static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
  hvn_destroy_library(h);
}
BENCHMARK(BM_conference_3d)
    ->ArgsProduct({{480, 960}, {1, 3, 5}, {8, 32, 64}})
    ->ArgNames({"frames", "quality", "participants"})
    ->Unit(benchmark::kMicrosecond);

// One listener's cross-talk cancellation per call.
void BM_cross_talk_canceller(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  spatial_handle h(frames, 1);
  halvorn_xtc xtc(frames, &h.common);
  std::vector<float> io = noise(2 * frames, 2);
  const std::vector<float> in = io;
  for (auto _ : state) {
    hvn_copy(in.data(), io.data(), 2 * frames);
    xtc.process(io.data(), io.data(), 15);
    benchmark::DoNotOptimize(io.data());
  }
  state.counters["dataset_MiB"] =
      static_cast<double>(h.spectra.cross_talk_bytes()) / (1 << 20);
  state.counters["canceller_KiB"] = static_cast<double>(xtc.memory_bytes()) / 1024;
}
BENCHMARK(BM_cross_talk_canceller)->Arg(480)->Arg(960)->ArgName("frames")->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
