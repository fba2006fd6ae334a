// Cost of the noise canceller per talker and 10 ms block (two model runs),
// and of its row-accumulation kernel in both forms. "core" is the share of
// one core that one talker takes in real time (0.01 = 1 %).
//
// The built-in weights may be placeholders whose zero states let the layers
// skip most rows, so the talker is also measured on dense random weights,
// where every row is used: the trained network's cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "voice/halvorn_dtln_tables.h"
#include "voice/halvorn_nn_kernels.h"
#include "voice/halvorn_noise_suppression_dtln.h"

namespace {

std::vector<float> random_values(long n, unsigned seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

const std::vector<float>& dense_weights() {
  static const std::vector<float> blob = random_values(halvorn::dtln_weight_floats, 1, 0.05f);
  return blob;
}

// A noisy voice-like signal, a few seconds long, fed block after block.
std::vector<float> noisy_voice(int n) {
  std::vector<float> x = random_values(n, 2, 0.05f);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    phase += 2 * 3.14159265358979 * (140.0 + 30.0 * std::sin(i / 9000.0)) / 48000.0;
    for (int h = 1; h <= 10; ++h) x[i] += static_cast<float>(0.3 * std::sin(h * phase) / h);
  }
  return x;
}

void run_talker(benchmark::State& state, halvorn_anc& anc, int frames) {
  const std::vector<float> voice = noisy_voice(48000 * 4 / frames * frames);
  std::vector<float> block(frames);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(voice.begin() + at, frames, block.begin());
    at = (at + frames) % voice.size();
    anc.process(block.data(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["core"] = benchmark::Counter(
      static_cast<double>(frames) / 48000.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_anc_talker_dense_weights(benchmark::State& state) {
  const halvorn::dtln_tables t = halvorn::dtln_tables_in(dense_weights().data());
  const int frames = static_cast<int>(state.range(0));
  halvorn_anc anc(48000, 1, frames, t);
  run_talker(state, anc, frames);
}

void BM_anc_talker_builtin_weights(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  halvorn_anc anc(48000, 1, frames);
  run_talker(state, anc, frames);
}

// The largest product of the network, 257 inputs by 512 outputs, all inputs
// non-zero.
void BM_accumulate_rows(benchmark::State& state, const halvorn::nn_kernel_table* k) {
  if (k == nullptr) {
    state.SkipWithError("processor without AVX2 and FMA");
    return;
  }
  const std::vector<float> x = random_values(257, 3, 1.0f);
  const std::vector<float> w = random_values(257 * 512, 4, 0.05f);
  std::vector<float> out(512, 0.0f);
  for (auto _ : state) {
    k->accumulate_rows(x.data(), 257, w.data(), 512, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 257 * 512);
}

}  // namespace

BENCHMARK(BM_anc_talker_dense_weights)->Arg(480)->Arg(512)->Arg(960)->Arg(1024)->ArgName("frames");
BENCHMARK(BM_anc_talker_builtin_weights)->Arg(480)->ArgName("frames");
BENCHMARK_CAPTURE(BM_accumulate_rows, portable, &halvorn::nn_kernels::portable());
BENCHMARK_CAPTURE(BM_accumulate_rows, avx2_fma, halvorn::nn_kernels::avx2_fma());

BENCHMARK_MAIN();
