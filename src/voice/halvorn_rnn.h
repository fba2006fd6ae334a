#pragma once

#include <memory>

#include "foundation/halvorn_circular_buffer.h"
#include "foundation/halvorn_math_memory.h"

struct halvorn_rnnoise_scratch;

// Denoiser adapter: one talker's voice through the RNNoise recurrent
// denoiser, in 480-sample frames of channel 0 of a 48 kHz planar block. It
// returns the block's voice-activity probability and, afterwards, the pitch
// of the last frame.
// - Latency: none at 480 and 960 frames; one block (512 or 1024 samples)
//   at other frame counts, whose first call leaves out unchanged.
// - Allocates at construction only (the denoiser state, its scratch arena, a
//   work frame and two queues); process allocates nothing. Works in place
//   (in == out allowed).
// - With two channels, channel 1 of in ends as a copy of channel 0 of in;
//   only the queued path writes channel 1 of out (a copy of channel 0).
// - Frames reach the denoiser finite and within the 16-bit range it works
//   in, so no input can leave its recurrent state non-finite.
// - Runs under the participant's input lock; states of different objects
//   share nothing mutable.
class halvorn_rnn {
 public:
  halvorn_rnn(int frames, int num_channels);
  ~halvorn_rnn();
  halvorn_rnn(const halvorn_rnn&) = delete;
  halvorn_rnn& operator=(const halvorn_rnn&) = delete;

  // Largest voice-activity probability of the frames run, in [0, 1].
  float process(float* in, float* out);
  // Pitch of the last processed frame in Hz (62 .. 800); 0 before any frame.
  int get_pitch();

  // 48000 / period in single precision, truncated; 0 for a period of 0 or
  // less (no frame yet).
  static int pitch_of_period(int period);
  // The denoiser's pitch period in samples (0 before any frame).
  int get_pitch_period() const;
  // True when every value the denoiser carries between frames is finite.
  bool state_is_finite() const;

  static constexpr int kFrame = 480;

 private:
  float perform_rnn(float* in, float* out, int n);

  struct state_deleter {
    void operator()(void* state) const;
  };
  std::unique_ptr<void, state_deleter> state;
  struct scratch_deleter {
    void operator()(halvorn_rnnoise_scratch* scratch) const;
  };
  // The denoiser's per-frame work arrays; entered around each frame.
  std::unique_ptr<halvorn_rnnoise_scratch, scratch_deleter> scratch;
  int frames;
  int num_channels;
  hvn_buffer<float> work_block;
  hvn_buffer<float> frame_buffer;
  circular_buffer input_queue;
  circular_buffer output_queue;
};
