#pragma once

#include <memory>

#include "foundation/halvorn_circular_buffer.h"
#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_filter_library.h"
#include "foundation/halvorn_math_memory.h"

// Automatic gain control for channel 0 of a 48 kHz planar block. Its meter
// is the RMS in dB of sub-blocks weighted by the ReplayGain equal-loudness
// filter; it learns a smoothed level while the denoiser reports speech and
// steers it into the window -25.2 .. -23.2 dB. Half-overlapping Hann
// sub-blocks are scaled one chunk (2B samples) after their gain was
// measured; the compressor then limits peaks.
// - Sub-block B = 256 for power-of-two frame counts, else 240. Latency 2B + H
//   samples: 640 (B 256) or 600 (B 240); the first chunk comes out silent.
// - A level more than 20 dB below the smoothed level holds it (smoothing
//   0.9999): a talker far below the window is not boosted up to it. Above
//   the window the hold lasts at most 100 speech sub-blocks (0.25 s) in a
//   row, so a level learnt from a burst of noise or garbage comes back down
//   to the speech instead of cutting the talker for good.
// - Allocates at construction only; process works in place and allocates
//   nothing. With two channels channel 1 ends as a copy of channel 0.
// - Non-finite input samples are treated as silence, so the loudness values
//   stay finite.
class halvorn_agc {
 public:
  halvorn_agc(int num_channels, int frames);
  ~halvorn_agc();
  halvorn_agc(const halvorn_agc&) = delete;
  halvorn_agc& operator=(const halvorn_agc&) = delete;

  void process(float* buf, float vad);
  void process_agc_parsed(float* chunk, int len);
  void single_agc_block(float* block_in, int k);
  float calculate_agc_gain_factor(float* block_in);
  // The weighted loudness of one sub-block, nothing else changed.
  float compute_loudness(float* block_in);

  int get_block() const { return block; }
  float get_smoothed_loudness() const { return smoothed_loudness; }
  float get_last_loudness() const { return last_loudness; }
  float get_silence_count() const { return silence_count; }
  // The gain applied to the last sub-block measured (for tests and meters).
  float get_last_gain() const { return last_gain; }
  const halvorn_EQ& get_weighting() const { return weighting; }

  static constexpr float kWindowLow = -25.2f;
  static constexpr float kWindowHigh = -23.2f;

 private:
  float weighted_loudness(const float* block_in);

  int frames;
  int num_channels;
  int block;
  hvn_buffer<float> window;
  hvn_buffer<float> input_tail;
  hvn_buffer<float> overlap_tail;
  hvn_buffer<float> sub_block_a;
  hvn_buffer<float> sub_block_c;
  hvn_buffer<float> output_buffer;
  hvn_buffer<float> weighted_buffer;
  float last_loudness = -160.0f;
  float smoothed_loudness = -24.2f;
  std::unique_ptr<circular_buffer> delay_lines[4];
  circular_buffer loudness_history;
  halvorn_compressor compressor;
  halvorn_EQ weighting;
  float vad = 0.0f;
  float silence_count = 0.0f;
  float last_gain = 1.0f;
  // Speech sub-blocks in a row more than 20 dB below the learnt level.
  int held_speech = 0;
};
