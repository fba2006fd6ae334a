#pragma once

#include "foundation/halvorn_math_memory.h"

// Inference-only layers of the noise canceller's network, one time step per
// call, single precision throughout.
//
// Weights are not owned: each layer points into tables that must outlive
// it. Every matrix is input-major (row k, contiguous, holds input k's
// contributions to all outputs), and a product adds the rows of the
// non-zero inputs scaled by them, in ascending input order; rows of inputs
// that are exactly 0 are skipped, a NaN input is not. The row loop is the
// AVX2/FMA or portable kernel chosen once per process.
//
// Latency: none. Allocation: the buffers and states, at construction only;
// process allocates nothing and never throws. No locks.

namespace hvn_nn_helpers {

// out[i] = 1 / (1 + expf(-in[i])), one element at a time; in may be out.
void sigmoid(float* in, float* out, int n);

// out = bias (m values) when bias is not null, then out += x[k] * row k over
// n rows of m weights. scratch is neither read nor written.
void dot_product(float* x, int n, float* out, int m, float* scratch, const float* weights,
                 const float* bias);

}  // namespace hvn_nn_helpers

// Long short-term memory layer with persistent state. Each of the 4 * units
// wide kernel rows and the bias hold the gates input, forget, cell candidate
// and output, units values each. h and c start at zero and are never reset.
// Works in place: the input is consumed before the output is written.
class hvn_nn_lstm_layer {
 public:
  hvn_nn_lstm_layer(const float* bias, const float* kernel, const float* recurrent, int inputs,
                    int units);
  hvn_nn_lstm_layer(const hvn_nn_lstm_layer&) = delete;
  hvn_nn_lstm_layer& operator=(const hvn_nn_lstm_layer&) = delete;

  // Reads inputs values from in, writes units values to out.
  void process(float* in, float* out);

  const float* h_state() const { return h.data(); }
  const float* c_state() const { return c.data(); }

 private:
  const float* bias;
  const float* kernel;
  const float* recurrent;
  hvn_buffer<float> h;
  hvn_buffer<float> c;
  int inputs;
  int units;
  int gate_stride;
  hvn_buffer<float> forget_gate;
  hvn_buffer<float> input_gate;
  hvn_buffer<float> cell_candidate;
  hvn_buffer<float> output_gate;
  hvn_buffer<float> xW;
  hvn_buffer<float> hU;
  hvn_buffer<float> z;
};

// Fully connected layer, no activation. With a bias, out is set to it
// first; without (null), the products are added to what out holds.
class hvn_nn_dense_layer {
 public:
  hvn_nn_dense_layer(const float* bias, const float* weights, int inputs, int outputs);

  // Reads inputs values from in, writes outputs values to out; in and out
  // must not overlap.
  void process(float* in, float* out);

 private:
  const float* bias;
  const float* weights;
  int inputs;
  int outputs;
};

// Pointwise (kernel size 1) convolution over one time step, no bias: adds
// into out, which the caller clears. in and out must not overlap.
class hvn_nn_conv1d_layer {
 public:
  hvn_nn_conv1d_layer(const float* weights, int inputs, int outputs);

  void process(float* in, float* out);

 private:
  const float* weights;
  int inputs;
  int outputs;
};

// Instant layer normalisation over exactly 256 values:
// out = (in - mean) / sqrt(variance + 1e-7) * gamma + beta. Works in place.
class hvn_nn_instant_norm_layer {
 public:
  static constexpr int size = 256;

  hvn_nn_instant_norm_layer(const float* gamma, const float* beta);
  hvn_nn_instant_norm_layer(const hvn_nn_instant_norm_layer&) = delete;
  hvn_nn_instant_norm_layer& operator=(const hvn_nn_instant_norm_layer&) = delete;

  void process(float* in, float* out);

 private:
  const float* gamma;
  const float* beta;
  hvn_buffer<float> centred;
  hvn_buffer<float> squares;
};
