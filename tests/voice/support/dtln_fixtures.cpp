/*
 * Builds weight blobs and random values for the DTLN canceller tests. index_of finds a table by
 * name in halvorn::dtln_table_shapes, and table turns that index into a pointer through
 * halvorn::dtln_table_offset. transparent_dtln_blob writes the two mask biases and an
 * encoder/decoder pair into an otherwise zeroed blob of halvorn::dtln_weight_floats floats.
 */
#include "voice/support/dtln_fixtures.h"

#include <cmath>
#include <random>
#include <string_view>

#include "voice/halvorn_dtln_tables.h"

namespace voice_test {

namespace {

float* table(std::vector<float>& blob, int i) { return blob.data() + halvorn::dtln_table_offset(i); }

int index_of(const char* name) {
  for (int i = 0; i < halvorn::dtln_table_count; ++i) {
    if (std::string_view(halvorn::dtln_table_shapes[i].name) == name) return i;
  }
  // transparent_dtln_blob relies on all four of its table names being present.
  return -1;
}

}  // namespace

std::vector<float> transparent_dtln_blob() {
  std::vector<float> blob(halvorn::dtln_weight_floats, 0.0f);
  for (const char* bias : {"dense_bias_48k", "dense_1_bias_48k"}) {
    const int i = index_of(bias);
    const int n = halvorn::dtln_table_shapes[i].columns;
    for (int j = 0; j < n; ++j) table(blob, i)[j] = 100.0f;
  }
  constexpr int N = 240;
  float* encoder = table(blob, index_of("conv1d_weights_48k"));    // [512][256]
  float* decoder = table(blob, index_of("conv1d_1_weights_48k"));  // [256][480]
  const double pi = 3.14159265358979323846;
  const double scale = std::sqrt(2.0 / N);
  for (int n = 0; n < 2 * N; ++n) {
    // The window keeps w[n]^2 + w[n+240]^2 = sin^2 + cos^2 = 1, which, with scale sqrt(2/240),
    // lets overlap-add at a hop of 240 restore the signal.
    const double window = std::sin(pi * (n + 0.5) / (2 * N));
    for (int k = 0; k < N; ++k) {
      const double basis = scale * window * std::cos(pi / N * (n + 0.5 + N / 2.0) * (k + 0.5));
      encoder[n * 256 + k] = static_cast<float>(basis);
      // The decoder holds the transpose of the encoder: encoder[n][k] equals decoder[k][n], with
      // 256 and 480 as the row widths.
      decoder[k * 480 + n] = static_cast<float>(basis);
    }
  }
  return blob;
}

std::vector<float> random_values(int n, unsigned seed, float scale) {
  // A fixed seed gives the same sequence on every run with a given standard library.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

}  // namespace voice_test
