#pragma once

#include "foundation/halvorn_math_memory.h"

// Linked-channel look-ahead peak limiter. One gain curve, from the larger of
// the two channels' magnitudes, is applied to both channels of the signal
// delayed by the look-ahead L: each sample meets a gain computed from peaks
// up to L samples ahead of it, held for L samples and smoothed by an attack
// and a 10 ms release. Planar blocks of F frames (channel 1 at +F).
class halvorn_limiter {
 public:
  // Throws std::invalid_argument for a channel count other than 1 or 2, a
  // non-positive rate or frame size, or a negative or non-finite look-ahead.
  halvorn_limiter(float threshold_dB, float lookahead_ms, int sample_rate, int num_channels,
                  int frame_size);

  // in and out may be the same buffer.
  void process(const float* in, float* out);

  int get_lookahead() const { return lookahead; }
  float get_threshold() const { return threshold; }
  float get_attack() const { return attack; }
  float get_release() const { return release; }

 private:
  int sample_rate;
  int num_channels;
  int frame_size;
  float attack;
  float release;
  float threshold;
  hvn_buffer<float> abs_buffer;
  hvn_buffer<float> peak_buffer;
  hvn_buffer<float> delay_left;
  hvn_buffer<float> delay_right;
  hvn_buffer<float> gain_buffer;
  int lookahead;
  unsigned hold_counter = 0;
  float held_peak;
  float lookahead_ms;
  float release_ms = 10.0f;
  float envelope;
  hvn_buffer<float> envelope_buffer;
};

// Per-sample downward compressor for channel 0 of a planar block: 10:1
// above a threshold of 4.5 on a level scale that reads 20 for a full-scale
// sample (-15.5 dBFS), the reduction smoothed in the power domain by a
// one-pole filter that settles to a tenth in 10 ms.
class halvorn_compressor {
 public:
  // Throws std::invalid_argument for non-positive arguments.
  halvorn_compressor(int sample_rate, int num_channels, int frame_size);

  // Compresses frame_size samples of channel 0; with exactly two channels
  // the result is also copied to channel 1. in and out may be the same.
  void process(const float* in, float* out);

  // The static curve: 0 up to a level of 4.5, then (level - 4.5) x 0.9. A
  // NaN level (a NaN sample) or an infinite one counts as no reduction, so
  // that one bad sample cannot poison the smoothing state for good.
  float queryGainComputer(float level) const;
  // Power-domain smoothing; returns the smoothed reduction.
  float applyRmsFilter(float reduction);
  // Rises with the smoothed reduction at 0.99999, falls with it at once.
  float applyCurveLogLin(float y);

  float get_alpha() const { return alpha; }

 private:
  int sample_rate;
  int num_channels;
  int frame_size;
  float level_offset = 20.0f;
  hvn_buffer<float> gain_buffer;
  hvn_buffer<float> level_buffer;
  hvn_buffer<float> base_buffer;
  float rms_state = 0.0f;
  float curve_state = 0.0f;
  float alpha;
};
