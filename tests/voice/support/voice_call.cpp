/*
 * Wraps one library handle for a test call. The constructor creates the library, room 1, talkers 1
 * to count as source-only participants and a listener-only participant with id count+1, then turns
 * 3D mixing off for all of them. period pushes one block per talker and pulls one listener block.
 * run drives talker 1 period by period. The destructor frees the handle.
 */
#include "voice/support/voice_call.h"

#include <stdexcept>

namespace voice_test {

voice_call::voice_call(int talker_rate, int talker_channels, int count)
    : talkers(count),
      channels(talker_channels),
      input_frames(talker_rate / 100),
      listener_id(count + 1) {
  hvn_error_code result = HVN_ERROR_NONE;
  h = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 1, false, 1});
  if (h == nullptr || result != HVN_ERROR_NONE) throw std::runtime_error("no library");
  hvn_create_room(h, 1);
  for (int t = 1; t <= talkers; ++t)
    hvn_add_participant(h, 1, t, "talker", {talker_rate, talker_channels, HVN_PARTICIPANT_SOURCE_ONLY});
  hvn_add_participant(h, 1, listener_id, "listener", {48000, 2, HVN_PARTICIPANT_LISTENER_ONLY});
  hvn_set_all_participants_state(h, 1, HVN_CONTROL_MIXING_3D_ENABLE, 0);
}

voice_call::~voice_call() {
  if (h != nullptr) hvn_destroy_library(h);
}

hvn_error_code voice_call::set(int participant, hvn_audio_control control, int value) {
  return hvn_set_participant_state(h, 1, participant, control, value);
}

hvn_error_code voice_call::period(const std::vector<const float*>& blocks, std::vector<float>& out) {
  for (int t = 0; t < static_cast<int>(blocks.size()); ++t)
    hvn_input_audio_float(h, 1, t + 1, blocks[t], input_frames);
  // The listener runs at 480 frames, so the buffer is sized before the pull writes into it.
  out.resize(480);
  return hvn_output_audio_float(h, 1, listener_id, out.data());
}

std::vector<float> voice_call::run(const std::vector<float>& mono) {
  std::vector<float> result;
  std::vector<float> out;
  const int n = input_frames;
  for (size_t i = 0; i + n <= mono.size(); i += n) {
    // Only talker 1 is fed here; any other talkers get no input during run.
    period({mono.data() + i}, out);
    // A tail of mono shorter than input_frames is dropped, so the result has 480 samples for each
    // whole input block.
    result.insert(result.end(), out.begin(), out.begin() + 480);
  }
  return result;
}

}  // namespace voice_test
