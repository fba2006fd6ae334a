/*
 * Runs the two-stage noise network and frames a stream for it. dtln_model::process masks the
 * magnitude spectrum, returns to the time domain, then masks a normalised learned encoding and
 * decodes it. Its LSTMs keep state, so frames must arrive in time order. halvorn_anc runs two
 * overlapping frames per 480 new samples in block_shift, directly or through two queues.
 */
#include "voice/halvorn_noise_suppression_dtln.h"

#include <stdexcept>

#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_frequency.h"
#include "foundation/halvorn_math_functions.h"

using halvorn::dtln_tables;

dtln_model::dtln_model(int sample_rate) : dtln_model(sample_rate, halvorn::builtin_dtln_tables()) {}

dtln_model::dtln_model(int /*sample_rate*/, const dtln_tables& t)
    : stage1_lstm1(t.lstm_bias_48k, t.lstm_weights_48k, t.lstm_recurrent_weights_48k, bins, units),
      stage1_lstm2(t.lstm_1_bias_48k, t.lstm_1_weights_48k, t.lstm_1_recurrent_weights_48k, units,
                   units),
      stage1_mask(t.dense_bias_48k, t.dense_weights_48k, units, bins),
      encoder(t.conv1d_weights_48k, fft_size, encoding_size),
      normalisation(t.instant_layer_normalization_gamma_weights_48k,
                    t.instant_layer_normalization_beta_weights_48k),
      stage2_lstm1(t.lstm_2_bias_48k, t.lstm_2_weights_48k, t.lstm_2_recurrent_weights_48k,
                   encoding_size, units),
      stage2_lstm2(t.lstm_3_bias_48k, t.lstm_3_weights_48k, t.lstm_3_recurrent_weights_48k, units,
                   units),
      stage2_mask(t.dense_1_bias_48k, t.dense_1_weights_48k, units, encoding_size),
      decoder(t.conv1d_1_weights_48k, encoding_size, frame),
      complex_fft(fft_size, false),
      real_fft(fft_size, true),
      spectrum(fft_size),
      time_frame(fft_size),
      magnitude(bins),
      phase(bins),
      mask(bins),
      normalised(encoding_size),
      encoding(encoding_size),
      hidden(units) {
  // The forward transform reads only the frame's 480 samples; the 32 after
  // them stay zero from here on.
  real_fft.flush();
}

void dtln_model::process(float* in, float* out) {
  // Stage 1: a mask on the magnitude spectrum.
  real_fft.RFFT(in, frame, spectrum.data(), fft_size);
  hvn_magnitude(spectrum.data(), magnitude.data(), bins);
  hvn_phase(spectrum.data(), phase.data(), bins);
  stage1_lstm1.process(magnitude.data(), hidden.data());
  stage1_lstm2.process(hidden.data(), hidden.data());
  stage1_mask.process(hidden.data(), mask.data());
  hvn_nn_helpers::sigmoid(mask.data(), mask.data(), bins);
  hvn_multiply_I(mask.data(), magnitude.data(), bins);
  hvn_polar_to_cart(magnitude.data(), phase.data(), spectrum.data(), bins);
  hvn_copy_reverse_spectra(spectrum.data(), bins);
  complex_fft.IFFT_no_save(spectrum.data(), time_frame.data(), fft_size);

  // Stage 2: a mask on the learned encoding of all 512 samples.
  hvn_zero(encoding.data(), encoding_size);
  // encoder only adds into its output, so encoding is cleared just before it.
  encoder.process(time_frame.data(), encoding.data());
  normalisation.process(encoding.data(), normalised.data());
  stage2_lstm1.process(normalised.data(), hidden.data());
  stage2_lstm2.process(hidden.data(), hidden.data());
  // The stage 2 mask goes into normalised, whose values stage2_lstm1 has already consumed.
  stage2_mask.process(hidden.data(), normalised.data());
  hvn_nn_helpers::sigmoid(normalised.data(), normalised.data(), encoding_size);
  hvn_multiply_I(normalised.data(), encoding.data(), encoding_size);
  // out may be in: in was last read by the forward transform, so clearing out here loses nothing.
  hvn_zero(out, frame);
  decoder.process(encoding.data(), out);
}

namespace {

// Called in the initialiser of frames, which precedes the model and buffers in declaration order,
// so bad arguments throw before any of them is built.
int checked_frames(int frames, int num_channels) {
  if (frames < halvorn_anc::min_frames || frames > halvorn_anc::max_frames) {
    throw std::invalid_argument("halvorn_anc: frames must be 480 ... 1024");
  }
  if (num_channels < 1) throw std::invalid_argument("halvorn_anc: num_channels must be at least 1");
  return frames;
}

}  // namespace

halvorn_anc::halvorn_anc(int sample_rate, int num_channels, int frames)
    : halvorn_anc(sample_rate, num_channels, frames, halvorn::builtin_dtln_tables()) {}

halvorn_anc::halvorn_anc(int sample_rate, int num_channels, int frames, const dtln_tables& tables)
    : num_channels(num_channels),
      frames(checked_frames(frames, num_channels)),
      model(sample_rate, tables),
      work_block(frame),
      input_queue(1, queue_capacity),
      output_queue(1, queue_capacity),
      previous_frame(frame),
      overlap_tail(hop),
      middle_frame(frame),
      sum(frame) {}

void halvorn_anc::block_shift(float* in, float* out) {
  float* P = previous_frame.data();
  float* M = middle_frame.data();
  // M is the frame halfway between the stored previous input P and the new one: P's last 240
  // samples, then in's first 240.
  hvn_copy(P + hop, M, hop);
  hvn_copy(in, M + hop, hop);
  // P runs before M to keep the LSTM states in time order; the next call's P starts 240 samples
  // after M.
  model.process(P, P);
  model.process(M, M);
  // Each output sample sums two frame outputs: the first half adds the last call's M tail to P's
  // head, the second adds P's tail to M's head.
  hvn_add(P, overlap_tail.data(), sum.data(), hop);
  hvn_add(P + hop, M, sum.data() + hop, hop);
  // in is copied to P only after it was read into M, and before out, which may be in, is
  // overwritten.
  hvn_copy(in, P, frame);
  hvn_copy(M + hop, overlap_tail.data(), hop);
  hvn_copy(sum.data(), out, frame);
}

void halvorn_anc::process(float* in, float* out) {
  if (frames == frame) {
    block_shift(in, out);
  } else if (frames == 2 * frame) {
    block_shift(in, out);
    block_shift(in + frame, out + frame);
  } else {
    input_queue.write_BLOCK(in, frames);
    // Each pass takes one whole 480-sample frame; at 512 frames per call the queue gains 32
    // samples a call, so calls 1 to 14 run one pass and call 15 runs two.
    while (input_queue.read_BLOCK(work_block.data(), frame) != 0) {
      block_shift(work_block.data(), work_block.data());
      output_queue.write_BLOCK(work_block.data(), frame);
    }
    output_queue.read_BLOCK(out, frames);
  }
  if (num_channels == 2) hvn_copy(out, out + frames, frames);
}
