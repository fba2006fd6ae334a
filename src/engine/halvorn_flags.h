#pragma once

#include <mutex>
#include <string>

#include "halvorn.h"

namespace halvorn {

// Buffer length, with the terminating zero, the engine reads names into.
inline constexpr int name_buffer_length = 200;

}  // namespace halvorn

// One participant's fourteen controls, display name and seat behind one
// mutex. Every value it stores has passed its control's range test, so the
// readers on the audio path never check again. The mutex is the innermost
// lock of the engine (only the logger's comes after it).
class halvorn_flags {
 public:
  halvorn_flags();
  ~halvorn_flags();
  halvorn_flags(const halvorn_flags&) = delete;
  halvorn_flags& operator=(const halvorn_flags&) = delete;

  // Validates before storing, so a refusal changes nothing.
  hvn_error_code set_state(hvn_audio_control control, int value);
  // The refusal set_state would raise for this pair, without storing.
  void check_state(hvn_audio_control control, int value);
  // The master gain comes back as the whole percentage last set.
  int get_state(hvn_audio_control control);

  // A null name is taken as the empty name.
  hvn_error_code set_name(const char* name);
  // length counts the terminating zero: it must exceed the name's length.
  hvn_error_code get_name(char* buffer, int length);

  hvn_seat get_seat();
  hvn_error_code set_seat(hvn_seat seat);
  hvn_error_code set_position(hvn_position position);
  hvn_error_code set_heading(hvn_heading heading);

 private:
  static void validate(hvn_audio_control control, int value);

  std::mutex mutex;
  int whisper_room = 0;
  int sidebar_room = 0;
  int stereo_bypass = 0;
  int mute = 0;
  int mixing_3d = 0;
  int mixing_3d_attenuation = 6;
  int mixing_3d_max_distance = 300;
  int mixing_3d_reverb = 1;
  int anc = 0;
  int auto_eq = 0;
  int agc = 0;
  int device = HVN_DEVICE_HEADPHONE;
  int half_span_angle = 15;
  float master_gain = 1.0f;  // linear factor
  std::string name;
  hvn_seat seat{-1, {0, 0, 0}, {0, 0}};
};
