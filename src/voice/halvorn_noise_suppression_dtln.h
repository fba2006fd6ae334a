#pragma once

#include "foundation/halvorn_circular_buffer.h"
#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_transform.h"
#include "voice/halvorn_dtln_tables.h"
#include "voice/halvorn_neural_network.h"

// Two-stage recurrent noise-suppression network (dual-signal transformation
// LSTM) at 48 kHz, one frame of 480 samples per call:
//   1. a mask on the magnitude of the 512-point spectrum of the zero-padded
//      frame (no analysis window, unscaled forward transform);
//   2. a mask on a learned 256-value encoding of all 512 samples of the
//      stage 1 output, decoded back to 480 samples.
// The LSTM states carry from call to call and are never reset.
//
// Latency: none of its own. Allocation: at construction only. Works in
// place. Built on the built-in weight tables or on caller-given ones, which
// must outlive the model.
class dtln_model {
 public:
  static constexpr int frame = 480;
  static constexpr int fft_size = 512;
  static constexpr int bins = fft_size / 2 + 1;
  static constexpr int encoding_size = 256;
  static constexpr int units = 128;

  // The sample rate is not used: the network runs at 48 kHz.
  explicit dtln_model(int sample_rate);
  dtln_model(int sample_rate, const halvorn::dtln_tables& tables);
  dtln_model(const dtln_model&) = delete;
  dtln_model& operator=(const dtln_model&) = delete;

  // One frame of 480 samples; in may be out.
  void process(float* in, float* out);

 private:
  hvn_nn_lstm_layer stage1_lstm1;
  hvn_nn_lstm_layer stage1_lstm2;
  hvn_nn_dense_layer stage1_mask;
  hvn_nn_conv1d_layer encoder;
  hvn_nn_instant_norm_layer normalisation;
  hvn_nn_lstm_layer stage2_lstm1;
  hvn_nn_lstm_layer stage2_lstm2;
  hvn_nn_dense_layer stage2_mask;
  hvn_nn_conv1d_layer decoder;
  halvorn_FFT complex_fft;
  halvorn_FFT real_fft;
  hvn_buffer<Ipp32fc> spectrum;
  hvn_buffer<float> time_frame;
  hvn_buffer<float> magnitude;
  hvn_buffer<float> phase;
  hvn_buffer<float> mask;
  hvn_buffer<float> normalised;  // also holds the stage 2 mask
  hvn_buffer<float> encoding;
  hvn_buffer<float> hidden;
};

// Noise canceller of one talker: runs dtln_model on frames of 480 samples at
// a hop of 240 and sums the overlapping outputs without a window. Channel 0
// is processed; with two channels, channel 1 of the output is a copy of
// channel 0 (channel 1 of the input is not read).
//
// Latency: 480 samples at 480 and 960 frames per call. Other frame counts
// (512, 1024) pass through two queues: the first call leaves out unchanged
// and from then on the output is one further block late (480 + frames).
// Allocation: at construction only; process allocates nothing and never
// throws. Works in place. Runs under the participant's input lock and takes
// none itself.
class halvorn_anc {
 public:
  static constexpr int frame = dtln_model::frame;
  static constexpr int hop = frame / 2;
  static constexpr int queue_capacity = 2048;
  // The frame counts the queues carry without a gap: from one frame (so
  // every call after the first finds a block queued) to half the capacity
  // (so the output queue never overflows). The engine uses 480, 512, 960
  // and 1024.
  static constexpr int min_frames = frame;
  static constexpr int max_frames = queue_capacity / 2;

  // frames must be min_frames ... max_frames and num_channels at least 1;
  // anything else throws std::invalid_argument.
  halvorn_anc(int sample_rate, int num_channels, int frames);
  // The same on caller-given tables, which must outlive the canceller.
  halvorn_anc(int sample_rate, int num_channels, int frames, const halvorn::dtln_tables& tables);
  halvorn_anc(const halvorn_anc&) = delete;
  halvorn_anc& operator=(const halvorn_anc&) = delete;

  // One planar block of num_channels x frames; in may be out.
  void process(float* in, float* out);
  // 480 new samples in, the 480 processed samples of the previous call out;
  // in may be out.
  void block_shift(float* in, float* out);

  int get_frames() const { return frames; }

 private:
  int num_channels;
  int frames;
  dtln_model model;
  hvn_buffer<float> work_block;
  circular_buffer input_queue;
  circular_buffer output_queue;
  hvn_buffer<float> previous_frame;
  hvn_buffer<float> overlap_tail;
  hvn_buffer<float> middle_frame;
  hvn_buffer<float> sum;
};
