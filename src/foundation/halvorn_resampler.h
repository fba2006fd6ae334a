#pragma once

#include <memory>
#include <vector>

#include "foundation/halvorn_math_memory.h"

namespace halvorn {
class polyphase_filter_bank;
}

// One channel of a halvorn_resampler: 256 samples of history, the current
// block and 2 spare samples, resampled with the shared filter bank.
class halvorn_resampler_guts {
 public:
  halvorn_resampler_guts(int in_rate, int out_rate, int in_frames, int out_frames,
                         std::shared_ptr<const halvorn::polyphase_filter_bank> bank);

  // Puts one block of in_frames samples behind the history.
  void copy_input(const float* in);
  // Writes out_frames samples and keeps the newest 256 inputs as history.
  void process(float* out);

 private:
  static constexpr int history = 128;  // half the history length

  hvn_buffer<float> buffer;
  int in_frames;
  int out_frames;
  int in_rate;
  int out_rate;
  std::shared_ptr<const halvorn::polyphase_filter_bank> bank;
};

// Converts planar float blocks between two fixed rates: in_frames frames per
// channel in, out_frames out, every block exact. Channel c of a block starts
// at c x frames. The signal is delayed by 128 input samples and scaled by
// 0.98 in the pass band; the first block is preceded by silence.
//
// Polyphase Kaiser-windowed sinc: 254 taps, pass band 0.95 of the lower
// Nyquist frequency, Kaiser parameter 9.0.
class halvorn_resampler {
 public:
  // Throws std::invalid_argument for non-positive rates, channel or frame
  // counts, and for configurations whose block holds no input frame.
  halvorn_resampler(int in_rate, int out_rate, int num_channels, int out_frames);
  ~halvorn_resampler();

  // in and out may be the same buffer, also when out_frames > in_frames.
  void process(const float* in, float* out);

  int get_in_frames() const { return in_frames; }
  int get_out_frames() const { return out_frames; }
  int get_num_channels() const { return num_channels; }

 private:
  std::vector<halvorn_resampler_guts> channels;
  int num_channels;
  int in_frames;
  int out_frames;
};
