/*
 * Tests the LSTM, dense, convolution and instant-normalisation layers and the helpers against
 * plain double-precision formulas computed here. Each layer is also checked on edge inputs: a zero
 * input or zero state, where NaN-filled weight tables prove that skipped rows are never read;
 * equal values; writing output over input; and NaN inputs, which must spread rather than be
 * skipped. The LSTM tests also carry state across steps, so gate order and the recurrence are
 * checked, not just one product.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "voice/support/dtln_fixtures.h"
#include "voice/halvorn_neural_network.h"

namespace {

using voice_test::random_values;

// Fills weight tables that must go unread; a single read would turn an output into NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// A plain LSTM in double precision: W and U input-major, [in][4u] and
// [u][4u], gates input, forget, cell candidate, output.
struct reference_lstm {
  // These are references, so the tables passed in must outlive the struct; the tests keep them in
  // a lstm_tables that lives longer.
  const std::vector<float>& bias;
  const std::vector<float>& W;
  const std::vector<float>& U;
  int inputs, units;
  // units is declared before h and c, so aggregate initialisation sets it before these default
  // initialisers size the states from it.
  std::vector<double> h = std::vector<double>(units, 0.0);
  std::vector<double> c = std::vector<double>(units, 0.0);

  // Gate pre-activations z start at the bias and add each input's row of W and each previous
  // hidden value's row of U, each row 4u wide. The blocks are [0,u) input, [u,2u) forget, [2u,3u)
  // candidate and [3u,4u) output. With 128 units, unit 5's forget term is z[133].
  void step(const std::vector<float>& x) {
    const int g = 4 * units;
    std::vector<double> z(bias.begin(), bias.end());
    for (int k = 0; k < inputs; ++k) {
      for (int j = 0; j < g; ++j) z[j] += x[k] * double(W[k * g + j]);
    }
    // h is still the previous step's value here, because it is only overwritten in the loop below.
    for (int k = 0; k < units; ++k) {
      for (int j = 0; j < g; ++j) z[j] += h[k] * U[k * g + j];
    }
    for (int u = 0; u < units; ++u) {
      const double i = sigmoid(z[u]), f = sigmoid(z[units + u]);
      const double cand = std::tanh(z[2 * units + u]), o = sigmoid(z[3 * units + u]);
      // The cell updates first; the new c then feeds the hidden output.
      c[u] = f * c[u] + i * cand;
      h[u] = o * std::tanh(c[u]);
    }
  }
};

struct lstm_tables {
  std::vector<float> bias, W, U;
  lstm_tables(int inputs, int units, unsigned seed)
      : bias(random_values(4 * units, seed, 1.0f)),
        W(random_values(inputs * 4 * units, seed + 1, 0.2f)),
        U(random_values(units * 4 * units, seed + 2, 0.2f)) {}
};

// With zero state and zero input, z equals the bias, and the forget gate multiplies a zero cell.
// So c = i·tanh(candidate bias) and h = o·tanh(c). ASSERT_EQ demands these float results bit for
// bit, not within a tolerance.
TEST(NeuralNetwork, lstm_from_zero_state_fed_zeros_gives_its_bias_gates) {
  const int inputs = 257, units = 128;
  lstm_tables t(inputs, units, 1);
  // Rows of zero inputs and of the zero state are never read.
  std::vector<float> W(t.W.size(), kNaN), U(t.U.size(), kNaN);
  hvn_nn_lstm_layer lstm(t.bias.data(), W.data(), U.data(), inputs, units);
  std::vector<float> x(inputs, 0.0f), out(units, -1.0f);
  lstm.process(x.data(), out.data());
  for (int u = 0; u < units; ++u) {
    const float i = 1.0f / (1.0f + std::exp(-t.bias[u]));
    const float o = 1.0f / (1.0f + std::exp(-t.bias[3 * units + u]));
    const float c = std::tanh(t.bias[2 * units + u]) * i;
    ASSERT_EQ(out[u], std::tanh(c) * o) << u;
    ASSERT_EQ(lstm.c_state()[u], c) << u;
    ASSERT_EQ(lstm.h_state()[u], out[u]) << u;
  }
}

// Gate order, the recurrence and the carried state, over several steps.
TEST(NeuralNetwork, lstm_against_double_precision_over_steps) {
  // Each width gets its own seed (10 + inputs), so the three runs use different tables.
  for (const int inputs : {257, 128, 5}) {
    SCOPED_TRACE(inputs);
    const int units = 128;
    lstm_tables t(inputs, units, 10 + inputs);
    hvn_nn_lstm_layer lstm(t.bias.data(), t.W.data(), t.U.data(), inputs, units);
    reference_lstm ref{t.bias, t.W, t.U, inputs, units};
    for (int step = 0; step < 6; ++step) {
      std::vector<float> x = random_values(inputs, 100 + step);
      if (step == 2) std::fill(x.begin(), x.end(), 0.0f);  // the state still advances
      std::vector<float> out(units);
      lstm.process(x.data(), out.data());
      ref.step(x);
      for (int u = 0; u < units; ++u) {
        // Both the output and the carried cell state must stay within 2e-5 of the reference at
        // every one of the six steps.
        ASSERT_NEAR(out[u], ref.h[u], 2e-5) << "step " << step << " unit " << u;
        ASSERT_NEAR(lstm.c_state()[u], ref.c[u], 2e-5) << "step " << step << " unit " << u;
      }
    }
  }
}

TEST(NeuralNetwork, lstm_works_in_place) {
  const int units = 128;
  lstm_tables t(units, units, 20);
  hvn_nn_lstm_layer a(t.bias.data(), t.W.data(), t.U.data(), units, units);
  hvn_nn_lstm_layer b(t.bias.data(), t.W.data(), t.U.data(), units, units);
  for (int step = 0; step < 3; ++step) {
    std::vector<float> x = random_values(units, 30 + step);
    std::vector<float> out(units);
    a.process(x.data(), out.data());
    // b writes over its own input. Both layers share tables and advance in lockstep, so equality
    // with a's separate output shows that in-place use gives the same result.
    b.process(x.data(), x.data());
    ASSERT_EQ(x, out) << step;
  }
}

TEST(NeuralNetwork, dense_with_bias_and_zero_input_returns_the_bias) {
  const int inputs = 128, outputs = 257;
  const std::vector<float> bias = random_values(outputs, 40);
  // NaN weights with an all-zero input: the bias alone must come out, and the random prefill of
  // out must be overwritten.
  const std::vector<float> weights(inputs * outputs, kNaN);
  hvn_nn_dense_layer dense(bias.data(), weights.data(), inputs, outputs);
  std::vector<float> x(inputs, 0.0f), out = random_values(outputs, 41);
  dense.process(x.data(), out.data());
  EXPECT_EQ(out, bias);
}

TEST(NeuralNetwork, dense_against_double_precision_with_and_without_bias) {
  const int inputs = 128, outputs = 256;
  const std::vector<float> bias = random_values(outputs, 50);
  const std::vector<float> weights = random_values(inputs * outputs, 51);
  std::vector<float> x = random_values(inputs, 52);
  const std::vector<float> start = random_values(outputs, 53);
  for (const bool with_bias : {true, false}) {
    SCOPED_TRACE(with_bias);
    hvn_nn_dense_layer dense(with_bias ? bias.data() : nullptr, weights.data(), inputs, outputs);
    std::vector<float> out = start;
    dense.process(x.data(), out.data());
    for (int j = 0; j < outputs; ++j) {
      double want = with_bias ? bias[j] : start[j];  // without a bias it adds to out
      for (int k = 0; k < inputs; ++k) want += double(x[k]) * weights[k * outputs + j];
      // A 1e-4 tolerance covers float rounding over the 128 summed products.
      ASSERT_NEAR(out[j], want, 1e-4) << j;
    }
  }
}

TEST(NeuralNetwork, convolution_with_zero_input_leaves_out_unchanged) {
  const int inputs = 512, outputs = 256;
  // The convolution has no bias and adds into out, so a zero input must leave out exactly as it
  // was, with the NaN weights unread.
  const std::vector<float> weights(inputs * outputs, kNaN);
  hvn_nn_conv1d_layer conv(weights.data(), inputs, outputs);
  std::vector<float> x(inputs, 0.0f), out = random_values(outputs, 60);
  const std::vector<float> before = out;
  conv.process(x.data(), out.data());
  EXPECT_EQ(out, before);
}

TEST(NeuralNetwork, convolution_adds_into_out) {
  const int inputs = 256, outputs = 480;
  const std::vector<float> weights = random_values(inputs * outputs, 61);
  std::vector<float> x = random_values(inputs, 62);
  std::vector<float> out = random_values(outputs, 63);
  const std::vector<float> before = out;
  // A temporary layer is built and used in one expression; it only reads the weight table during
  // the call.
  hvn_nn_conv1d_layer(weights.data(), inputs, outputs).process(x.data(), out.data());
  for (int j = 0; j < outputs; ++j) {
    double want = before[j];
    for (int k = 0; k < inputs; ++k) want += double(x[k]) * weights[k * outputs + j];
    ASSERT_NEAR(out[j], want, 1e-4) << j;
  }
}

TEST(NeuralNetwork, instant_normalisation_of_equal_values_gives_beta) {
  const std::vector<float> gamma = random_values(256, 70), beta = random_values(256, 71);
  hvn_nn_instant_norm_layer norm(gamma.data(), beta.data());
  // Equal values make x − mean zero, so the normalised term vanishes and the output is beta
  // exactly, even at −1234.5.
  for (const float v : {0.0f, 0.3f, -1234.5f}) {
    std::vector<float> x(256, v), out(256);
    norm.process(x.data(), out.data());
    EXPECT_EQ(out, beta) << v;
  }
}

TEST(NeuralNetwork, instant_normalisation_against_double_precision_and_in_place) {
  const std::vector<float> gamma = random_values(256, 72), beta = random_values(256, 73);
  hvn_nn_instant_norm_layer norm(gamma.data(), beta.data());
  // The +2 shift gives a non-zero mean, so the mean subtraction is exercised.
  std::vector<float> x = random_values(256, 74, 3.0f);
  for (float& v : x) v += 2.0f;
  double mean = 0;
  for (float v : x) mean += v;
  mean /= 256;
  double variance = 0;
  for (float v : x) variance += (v - mean) * (v - mean);
  variance /= 256;
  std::vector<float> out(256);
  norm.process(x.data(), out.data());
  for (int i = 0; i < 256; ++i) {
    // The reference uses the population variance (divided by 256) plus 1e-7 inside the square
    // root.
    const double want = (x[i] - mean) / std::sqrt(variance + 1e-7) * gamma[i] + beta[i];
    ASSERT_NEAR(out[i], want, 1e-5) << i;
  }
  // Run in place on the same input, the result must match the separate-buffer run exactly.
  norm.process(x.data(), x.data());
  EXPECT_EQ(x, out);
}

// A NaN input is not skipped: it reaches every output of a product, and
// through the states every later step of an LSTM.
TEST(NeuralNetwork, nan_input_spreads) {
  const int units = 128;
  lstm_tables t(units, units, 80);
  hvn_nn_lstm_layer lstm(t.bias.data(), t.W.data(), t.U.data(), units, units);
  std::vector<float> x = random_values(units, 81);
  x[17] = kNaN;
  std::vector<float> out(units);
  lstm.process(x.data(), out.data());
  for (int u = 0; u < units; ++u) ASSERT_TRUE(std::isnan(out[u])) << u;
  std::vector<float> zeros(units, 0.0f);
  // The input is zero now, but the NaN carried in h and c still reaches every unit.
  lstm.process(zeros.data(), out.data());
  for (int u = 0; u < units; ++u) ASSERT_TRUE(std::isnan(out[u])) << "next step, unit " << u;

  const std::vector<float> bias = random_values(256, 82), weights = random_values(units * 256, 83);
  std::vector<float> dense_out(256);
  hvn_nn_dense_layer(bias.data(), weights.data(), units, 256).process(x.data(), dense_out.data());
  for (float v : dense_out) ASSERT_TRUE(std::isnan(v));

  std::vector<float> norm_in = random_values(256, 84), norm_out(256);
  norm_in[3] = kNaN;
  // The bias and weight vectors are reused as gamma and beta; they are finite, so any NaN comes
  // only from norm_in[3] through the mean and variance.
  hvn_nn_instant_norm_layer(bias.data(), weights.data()).process(norm_in.data(), norm_out.data());
  for (float v : norm_out) ASSERT_TRUE(std::isnan(v));
}

TEST(NeuralNetwork, helpers) {
  std::vector<float> v{0.0f, 2.0f, -3.0f, 100.0f, -100.0f};
  const std::vector<float> before = v;
  hvn_nn_helpers::sigmoid(v.data(), v.data(), 5);
  // At 100 the float sigmoid rounds to exactly 1.0f.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], 1.0f / (1.0f + std::exp(-before[i])));
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[3], 1.0f);

  const std::vector<float> bias{1.0f, 2.0f, 3.0f};
  // Row-major by input: input k's row is weights[3k..3k+2]. out[1] = 2 + 0.5·10 − 1·20 = −13.
  const std::vector<float> weights{1, 10, 100, 2, 20, 200};
  std::vector<float> x{0.5f, -1.0f}, out{7, 7, 7};
  hvn_nn_helpers::dot_product(x.data(), 2, out.data(), 3, nullptr, weights.data(), bias.data());
  EXPECT_EQ(out, (std::vector<float>{1.0f - 1.5f, 2.0f - 15.0f, 3.0f - 150.0f}));
  // With no bias the products add onto out's current contents: out[0] = −0.5 + 0.5·1 − 1·2 = −2.
  hvn_nn_helpers::dot_product(x.data(), 2, out.data(), 3, nullptr, weights.data(), nullptr);
  EXPECT_EQ(out, (std::vector<float>{-0.5f - 1.5f, -13.0f - 15.0f, -147.0f - 150.0f}));
}

}  // namespace
