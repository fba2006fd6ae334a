#pragma once

#include <vector>

#include "halvorn.h"

namespace voice_test {

// One talker (id 1, 48 kHz mono unless told) and one listener-only
// participant in room 1 of a handle of its own: 48 kHz, 480 frames, mono
// output, 3D off. A mono talker reaches a mono listener at unit gain.
class voice_call {
 public:
  explicit voice_call(int talker_rate = 48000, int talker_channels = 1, int talkers = 1);
  ~voice_call();
  voice_call(const voice_call&) = delete;
  voice_call& operator=(const voice_call&) = delete;

  hvn_error_code set(int participant, hvn_audio_control control, int value);
  // Pushes one block per talker (each talker_channels x frames) and pulls the
  // listener's block; returns the pull's code.
  hvn_error_code period(const std::vector<const float*>& blocks, std::vector<float>& out);
  // The whole signal through talker 1 in 480-frame periods; channel 0 of the
  // listener's output, as long as the input.
  std::vector<float> run(const std::vector<float>& mono);

  hvn_handle handle() const { return h; }
  int listener() const { return listener_id; }
  int frames() const { return input_frames; }

 private:
  hvn_handle h = nullptr;
  int talkers;
  int channels;
  int input_frames;
  int listener_id;
};

}  // namespace voice_test
