// Per-block cost of the listener's limiter, the gain control's compressor
// and its weighting equaliser on 10 ms blocks at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_filter_library.h"

namespace {

constexpr int kFrames = 480;

// Peaks of 1.5, above 1.0, so the limiter and compressor act on every block rather than passing it
// through.
std::vector<float> loud(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = 1.5f * std::sin(0.05f * i);
  return x;
}

void BM_limiter_stereo(benchmark::State& state) {
  halvorn_limiter lim(-0.2f, 0.2f, 48000, 2, kFrames);
  auto x = loud(2 * kFrames);
  for (auto _ : state) {
    // Processed in place, so from the second iteration on the limiter works on its own earlier
    // output; x holds both channels, 2 x 480 samples.
    lim.process(x.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
  // Items are frames, not samples, so a stereo frame counts once.
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_compressor(benchmark::State& state) {
  halvorn_compressor comp(48000, 1, kFrames);
  auto x = loud(kFrames);
  std::vector<float> y(kFrames);
  for (auto _ : state) {
    // A separate output buffer means every iteration compresses the same unchanged input.
    comp.process(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_equaliser(benchmark::State& state) {
  halvorn_EQ eq;
  halvorn_biquad shelf(6, 4.0f, 1500.0f, 48000.0f, 0.7f);
  halvorn_biquad high(1, 0.0f, 40.0f, 48000.0f, 0.5f);
  // The equaliser gets the coefficient sets of both biquads; only its process call is timed, not
  // the filter design.
  eq.add_filter(3, shelf.get_a_coefficients(), shelf.get_b_coefficients());
  eq.add_filter(3, high.get_a_coefficients(), high.get_b_coefficients());
  auto x = loud(kFrames);
  std::vector<float> y(kFrames);
  for (auto _ : state) {
    eq.process(x.data(), y.data(), kFrames);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

BENCHMARK(BM_limiter_stereo);
BENCHMARK(BM_compressor);
BENCHMARK(BM_equaliser);

BENCHMARK_MAIN();
