// CPU per talker per 10 ms block (480 frames at 48 kHz) of each voice stage
// and of the chain the participant runs with gain control and the equaliser
// on (adapter, equaliser, gain control, de-esser), on recorded speech. The
// "audio_per_cpu" counter is seconds of audio processed per CPU second: its
// inverse is the share of one core per talker.
#include <benchmark/benchmark.h>

#include <vector>

#include "voice/halvorn_agc.h"
#include "voice/halvorn_auto_eq.h"
#include "voice/halvorn_deesser.h"
#include "voice/halvorn_rnn.h"
#include "voice/support/speech.h"

namespace {

constexpr int kFrames = 480;

const std::vector<float>& signal() {
  static const std::vector<float> s = [] {
    std::vector<float> v = voice_test::speech();
    if (v.empty()) v = voice_test::white_noise(48000 * 4, 0.1f, 1);
    v.resize(v.size() / kFrames * kFrames);
    return v;
  }();
  return s;
}

// Copies the next block of the recording into block.
struct feeder {
  size_t pos = 0;
  std::vector<float> block = std::vector<float>(kFrames);
  float* next() {
    const std::vector<float>& s = signal();
    std::copy(s.begin() + pos, s.begin() + pos + kFrames, block.begin());
    pos = (pos + kFrames) % s.size();
    return block.data();
  }
};

void finish(benchmark::State& state) {
  state.counters["audio_per_cpu"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
}

void BM_denoiser_adapter(benchmark::State& state) {
  halvorn_rnn rnn(kFrames, 1);
  feeder f;
  std::vector<float> scratch(kFrames);
  for (auto _ : state) benchmark::DoNotOptimize(rnn.process(f.next(), scratch.data()));
  finish(state);
}

// vad 1: every block is analysed (the equaliser's worst case); vad 0: filter
// only.
void BM_equaliser(benchmark::State& state) {
  halvorn_auto_EQ eq(48000, 1, kFrames);
  feeder f;
  const float vad = static_cast<float>(state.range(0));
  for (auto _ : state) {
    float* b = f.next();
    eq.process(b, b, vad, 150);
    benchmark::DoNotOptimize(b);
  }
  finish(state);
}

void BM_gain_control(benchmark::State& state) {
  halvorn_agc agc(1, kFrames);
  feeder f;
  for (auto _ : state) {
    float* b = f.next();
    agc.process(b, 1.0f);
    benchmark::DoNotOptimize(b);
  }
  finish(state);
}

void BM_deesser(benchmark::State& state) {
  halvorn_deesser d(48000, 1, kFrames);
  feeder f;
  for (auto _ : state) {
    float* b = f.next();
    d.process(b, b);
    benchmark::DoNotOptimize(b);
  }
  finish(state);
}

// What process_input runs with gain control and the equaliser on, minus the
// noise canceller.
void BM_voice_chain(benchmark::State& state) {
  halvorn_rnn rnn(kFrames, 1);
  halvorn_auto_EQ eq(48000, 1, kFrames);
  halvorn_agc agc(1, kFrames);
  halvorn_deesser d(48000, 1, kFrames);
  feeder f;
  std::vector<float> scratch(kFrames);
  for (auto _ : state) {
    float* b = f.next();
    const float vad = rnn.process(b, scratch.data());
    eq.process(b, b, vad, rnn.get_pitch());
    agc.process(b, vad);
    d.process(b, b);
    benchmark::DoNotOptimize(b);
  }
  finish(state);
}

}  // namespace

BENCHMARK(BM_denoiser_adapter);
BENCHMARK(BM_equaliser)->Arg(0)->Arg(1);
BENCHMARK(BM_gain_control);
BENCHMARK(BM_deesser);
BENCHMARK(BM_voice_chain);
BENCHMARK_MAIN();
