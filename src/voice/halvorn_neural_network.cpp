/*
 * Implements the network's layers on one row-accumulation routine that adds input-scaled weight
 * rows into an output. The LSTM layer sums input and recurrent products with the bias into 4 ×
 * units pre-activations, activates the four gate blocks and updates its own c and h. The dense and
 * conv1d layers are single accumulations, the dense one seeded with its bias when it has one. The
 * normalisation layer works on 256 values.
 */
#include "voice/halvorn_neural_network.h"

#include <cmath>

#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_functions.h"
#include "voice/halvorn_nn_kernels.h"

namespace {

// out += x[k] * row k over the non-zero inputs.
inline void accumulate(const float* x, int n, const float* rows, int m, float* out) {
  // Goes through the kernel table chosen once per process, so every layer shares the same form and
  // rounding.
  halvorn::nn_kernels::active().accumulate_rows(x, n, rows, m, out);
}

}  // namespace

namespace hvn_nn_helpers {

void sigmoid(float* in, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 1.0f / (1.0f + std::exp(-in[i]));
}

void dot_product(float* x, int n, float* out, int m, float* /*scratch*/, const float* weights,
                 const float* bias) {
  if (bias != nullptr) hvn_copy(bias, out, m);
  accumulate(x, n, weights, m, out);
}

}  // namespace hvn_nn_helpers

hvn_nn_lstm_layer::hvn_nn_lstm_layer(const float* bias, const float* kernel,
                                     const float* recurrent, int inputs, int units)
    : bias(bias),
      kernel(kernel),
      recurrent(recurrent),
      h(units),
      c(units),
      inputs(inputs),
      units(units),
      gate_stride(4 * units),
      forget_gate(units),
      input_gate(units),
      cell_candidate(units),
      output_gate(units),
      xW(4 * units),
      hU(4 * units),
      z(4 * units) {}

void hvn_nn_lstm_layer::process(float* in, float* out) {
  const int u = units;
  // accumulate only adds, so both partial sums must start at zero on every step.
  hvn_zero(xW.data(), gate_stride);
  hvn_zero(hU.data(), gate_stride);
  accumulate(in, inputs, kernel, gate_stride, xW.data());
  // h still holds the previous step's output here; it is overwritten only at the end.
  accumulate(h.data(), u, recurrent, gate_stride, hU.data());
  hvn_add(xW.data(), hU.data(), z.data(), gate_stride);
  hvn_add_I(bias, z.data(), gate_stride);

  hvn_nn_helpers::sigmoid(z.data(), input_gate.data(), u);
  hvn_nn_helpers::sigmoid(z.data() + u, forget_gate.data(), u);
  hvn_tanh(z.data() + 2 * u, cell_candidate.data(), u);
  hvn_nn_helpers::sigmoid(z.data() + 3 * u, output_gate.data(), u);

  // c = f c + i g
  hvn_multiply_I(input_gate.data(), cell_candidate.data(), u);
  hvn_multiply_I(forget_gate.data(), c.data(), u);
  hvn_add_I(cell_candidate.data(), c.data(), u);
  // h = o tanh c
  hvn_tanh(c.data(), h.data(), u);
  hvn_multiply_I(output_gate.data(), h.data(), u);
  hvn_copy(h.data(), out, u);
}

hvn_nn_dense_layer::hvn_nn_dense_layer(const float* bias, const float* weights, int inputs,
                                       int outputs)
    : bias(bias), weights(weights), inputs(inputs), outputs(outputs) {}

void hvn_nn_dense_layer::process(float* in, float* out) {
  if (bias != nullptr) hvn_copy(bias, out, outputs);
  accumulate(in, inputs, weights, outputs, out);
}

hvn_nn_conv1d_layer::hvn_nn_conv1d_layer(const float* weights, int inputs, int outputs)
    : weights(weights), inputs(inputs), outputs(outputs) {}

void hvn_nn_conv1d_layer::process(float* in, float* out) {
  accumulate(in, inputs, weights, outputs, out);
}

hvn_nn_instant_norm_layer::hvn_nn_instant_norm_layer(const float* gamma, const float* beta)
    : gamma(gamma), beta(beta), centred(size), squares(size) {}

void hvn_nn_instant_norm_layer::process(float* in, float* out) {
  const float mean = hvn_mean(in, size);
  hvn_subtractC(in, centred.data(), mean, size);
  hvn_sqr(centred.data(), squares.data(), size);
  const float variance = hvn_mean(squares.data(), size);
  // The 1e-7 keeps the division finite: 256 equal inputs give variance 0, centred values of 0 and
  // so out = beta.
  const float sd = std::sqrt(variance + 1e-7f);
  hvn_divideC(centred.data(), out, sd, size);
  hvn_multiply_I(gamma, out, size);
  hvn_add_I(beta, out, size);
}
