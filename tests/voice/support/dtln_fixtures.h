#pragma once

#include <vector>

namespace voice_test {

// A weight blob in the built-in layout (halvorn::dtln_table_shapes) that
// makes the canceller pass its input through, delayed by its framing:
// - every LSTM and dense weight is 0, so all hidden states stay 0;
// - both mask biases are 100, so each mask is sigmoid(100), exactly 1;
// - the encoder and decoder are a sine-windowed MDCT pair of 240
//   coefficients over the first 480 samples (the last 32 rows of the
//   encoder and the last 16 encoding values unused), which reconstructs the
//   signal when frames at a hop of 240 are summed.
// The zeroed state path still runs in full: the framing, both transforms,
// the normalisation and the queues are all exercised.
std::vector<float> transparent_dtln_blob();

// Uniform random values in [-scale, scale), repeatable per seed.
std::vector<float> random_values(int n, unsigned seed, float scale = 1.0f);

}  // namespace voice_test
