// The complex multiply-add that every partitioned convolution runs once per
// partition and block, on the kernel the processor selects and on the
// portable one.
#include <benchmark/benchmark.h>

#include <random>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_math_kernels.h"

namespace {

// Fills n complex bins with real and imaginary parts drawn uniformly from [-1, 1); the fixed seed
// gives the same buffer on every run, and each operand gets its own seed so they differ.
hvn_buffer<Ipp32fc> bins(int n, unsigned seed) {
  hvn_buffer<Ipp32fc> v(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (auto& x : v) x = Ipp32fc{d(rng), d(rng)};
  return v;
}

// Measures the selected kernel through hvn_fused_multiply_add and labels the result with the name
// math_kernels::active() reports; items are bins, so the rate reads as bins per second.
void BM_fused_multiply_add(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto a = bins(n, 1), b = bins(n, 2), acc = bins(n, 3), scratch = bins(n, 4);
  for (auto _ : state) {
    hvn_fused_multiply_add(a.data(), b.data(), acc.data(), scratch.data(), n);
    // Makes the accumulator writes observable so the timed loop cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetLabel(halvorn::math_kernels::active().name);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_fused_multiply_add_portable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto a = bins(n, 1), b = bins(n, 2), acc = bins(n, 3);
  // The portable kernel, timed on the same seeds and sizes as a baseline for the selected one.
  const auto& k = halvorn::math_kernels::portable();
  for (auto _ : state) {
    k.complex_multiply_add(a.data(), b.data(), acc.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_complex_multiply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto a = bins(n, 1), b = bins(n, 2), out = bins(n, 3);
  for (auto _ : state) {
    hvn_multiply(a.data(), b.data(), out.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// 1024 and 16384 bins per call.
BENCHMARK(BM_fused_multiply_add)->Arg(1024)->Arg(16384);
BENCHMARK(BM_fused_multiply_add_portable)->Arg(1024)->Arg(16384);
BENCHMARK(BM_complex_multiply)->Arg(1024)->Arg(16384);

BENCHMARK_MAIN();
