// halvorn_resampler against libsoxr on the engine's stereo conversions, one
// 10 ms block per iteration. soxr buffers internally, so its per-call output
// count varies; over many calls it delivers the same number of frames.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "foundation/halvorn_resampler.h"

namespace {

std::vector<float> tone(int frames, int channels, int rate) {
  std::vector<float> x(static_cast<size_t>(frames) * channels);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < frames; ++i) {
      // Planar layout: channel c fills samples c x frames to (c + 1) x frames - 1, and both
      // channels carry the same 440 Hz tone.
      x[static_cast<size_t>(c) * frames + i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / rate);
    }
  }
  return x;
}

void BM_halvorn_resampler(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0));
  const int out_rate = static_cast<int>(state.range(1));
  // One 10 ms output block: 480 frames at 48 kHz, 160 at 16 kHz.
  const int out_frames = out_rate / 100;
  halvorn_resampler r(in_rate, out_rate, 2, out_frames);
  // The input length is what the resampler reports for that output block.
  auto in = tone(r.get_in_frames(), 2, in_rate);
  std::vector<float> out(2 * out_frames);
  for (auto _ : state) {
    r.process(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * out_frames);
}

void run_soxr(benchmark::State& state, unsigned long quality) {
  const int in_rate = static_cast<int>(state.range(0));
  const int out_rate = static_cast<int>(state.range(1));
  const int in_frames = in_rate / 100;
  const int out_frames = out_rate / 100;
  soxr_error_t err = nullptr;
  // The _S formats are split channels, matching tone's planar buffer and the two pointer arrays
  // below.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  // One thread for soxr's processing.
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_t s = soxr_create(in_rate, out_rate, 2, &err, &io, &q, &rt);
  if (err != nullptr) throw std::runtime_error(err);
  auto in = tone(in_frames, 2, in_rate);
  // Each channel gets room for two blocks, since a call may hand out buffered frames beyond one
  // block; the second channel starts at 2 x out_frames.
  std::vector<float> out(2 * 2 * out_frames);
  const float* in_ptrs[2] = {in.data(), in.data() + in_frames};
  float* out_ptrs[2] = {out.data(), out.data() + 2 * out_frames};
  size_t produced = 0;
  for (auto _ : state) {
    size_t idone = 0, odone = 0;
    // The same input block is fed on each call; odone varies while soxr buffers, so the frames are
    // summed instead of assumed.
    soxr_process(s, in_ptrs, in_frames, &idone, out_ptrs, 2 * out_frames, &odone);
    produced += odone;
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(s);
  // Items are all the frames soxr delivered, comparable with out_frames per iteration for
  // halvorn_resampler.
  state.SetItemsProcessed(static_cast<int64_t>(produced));
}

void BM_soxr_HQ(benchmark::State& state) { run_soxr(state, SOXR_HQ); }
void BM_soxr_MQ(benchmark::State& state) { run_soxr(state, SOXR_MQ); }

}  // namespace

BENCHMARK(BM_halvorn_resampler)->Args({16000, 48000})->Args({48000, 16000});
BENCHMARK(BM_soxr_HQ)->Args({16000, 48000})->Args({48000, 16000});
BENCHMARK(BM_soxr_MQ)->Args({16000, 48000})->Args({48000, 16000});

BENCHMARK_MAIN();
