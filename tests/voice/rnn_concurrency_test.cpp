// Denoiser states created and run on several threads at once share nothing
// mutable: RNNoise's lazily built tables are set up once, before any state.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "voice/halvorn_rnn.h"
#include "voice/support/speech.h"

namespace {

// Runs the signal through a fresh 512-frame mono denoiser in place, dropping any tail shorter than
// 512. It resets *vad_sum first, then sums each call's probability, so two runs can be compared
// exactly.
std::vector<float> run(const std::vector<float>& signal, float* vad_sum) {
  halvorn_rnn rnn(512, 1);
  std::vector<float> out;
  std::vector<float> block(512);
  *vad_sum = 0.0f;
  for (size_t i = 0; i + 512 <= signal.size(); i += 512) {
    std::copy(signal.begin() + i, signal.begin() + i + 512, block.begin());
    *vad_sum += rnn.process(block.data(), block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Each thread gets its own signal (amplitude 0.05·(t+1), seed t) and writes only its own outputs
// and vads slot. After the join, the same run on the main thread must match bit for bit in both
// samples and summed probability.
TEST(RnnConcurrency, StatesOnManyThreadsGiveTheSingleThreadResult) {
  constexpr int kThreads = 6;
  std::vector<std::vector<float>> signals;
  for (int t = 0; t < kThreads; ++t)
    signals.push_back(voice_test::white_noise(48000 / 2, 0.05f * (t + 1), static_cast<unsigned>(t)));
  std::vector<std::vector<float>> outputs(kThreads);
  std::vector<float> vads(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { outputs[t] = run(signals[t], &vads[t]); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    float vad = 0.0f;
    EXPECT_EQ(run(signals[t], &vad), outputs[t]) << t;
    EXPECT_EQ(vad, vads[t]) << t;
  }
}

}  // namespace
