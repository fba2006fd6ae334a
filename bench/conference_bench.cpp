// A whole conference through the C interface: N regular participants all
// talking and listening at 48 kHz, 480 frames per call, stereo output, 3D
// mixing off. One iteration is one audio period: every participant pushes
// its block and pulls its personal mix (the sum of the N - 1 others).
// "per_participant" is the CPU time of one period divided by N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "halvorn.h"

namespace {

constexpr int kFrames = 480;
constexpr int kRoom = 1;

void BM_Conference(benchmark::State& state) {
  const int participants = static_cast<int>(state.range(0));
  hvn_error_code result;
  const hvn_handle h =
      hvn_initialize_library(nullptr, nullptr, &result, {48000, kFrames, 2, false, 1});
  hvn_create_room(h, kRoom);
  for (int id = 1; id <= participants; ++id)
    hvn_add_participant(h, kRoom, id, "p", {48000, 1, HVN_PARTICIPANT_REGULAR});

  std::vector<std::vector<float>> voices(static_cast<size_t>(participants),
                                         std::vector<float>(kFrames));
  for (int p = 0; p < participants; ++p)
    for (int i = 0; i < kFrames; ++i)
      voices[p][i] = 0.05f * std::sin(0.01f * static_cast<float>((p + 1) * i));
  std::vector<float> out(2 * kFrames);

  for (auto _ : state) {
    for (int id = 1; id <= participants; ++id)
      hvn_input_audio_float(h, kRoom, id, voices[id - 1].data(), kFrames);
    for (int id = 1; id <= participants; ++id) {
      hvn_output_audio_float(h, kRoom, id, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["per_participant"] = benchmark::Counter(
      participants, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  hvn_destroy_library(h);
}
BENCHMARK(BM_Conference)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
