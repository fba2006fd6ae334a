/*
 * Holds one participant's control values, name and seat, and reads and writes each of them under
 * the object's mutex. Every control setter first runs validate. It looks up the control's range
 * and refusal text in kRanges and throws halvorn_exception at WARNING with the matching error
 * code, so a rejected call leaves every field as it was. The master gain is kept as a linear
 * factor and converted to and from the whole percentage the interface uses; the other controls are
 * stored as given.
 */
#include "engine/halvorn_flags.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/halvorn_exception.h"

namespace {

// Range and refusal text of one control, by control number.
struct control_range {
  int minimum;
  int maximum;
  const char* refusal;
};

// Indexed directly by control number, so the rows must follow the control order, with row 0 as
// padding: fifteen rows for fourteen controls.
constexpr control_range kRanges[] = {
    {0, 0, ""},  // unused: controls count from 1
    {0, 1, "You must use a value of either 0 or 1 for stereo bypass control"},
    {0, 1, "You must use a value of either 0 or 1 for mute control"},
    {0, 1, "You must use a value of either 0 or 1 for noise cancellation control"},
    {0, 1, "You must use a value of either 0 or 1 for automatic gain control"},
    {0, 1, "You must use a value of either 0 or 1 for auto EQ control"},
    {0, 1, "You must use a value of either 0 or 1 for 3d mixing control"},
    {0, 40, "You must use a value of between 0 and 40 dB for distance attenuation"},
    {0, INT_MAX, "You must use a value of 0 or greater for max distance"},
    {0, 1, "You must use a value of either 0 or 1 for reverb control"},
    {HVN_DEVICE_HEADPHONE, HVN_DEVICE_SPEAKER,
     "You must use a valid hvn_device_types value to change the device"},
    // Every accepted angle indexes one of the canceller's 90 filter sets.
    {0, 89, "You must use a value of between 0 and 89 for half span angle control"},
    {0, 100, "You must use a value of between 0 and 100 for master gain control"},
    {0, 100, "You must use a value of between 0 and 100 for whisper room control"},
    {0, 100, "You must use a value of between 0 and 100 for sidebar room control"},
};

bool is_control(int control) {
  return control >= HVN_CONTROL_STEREO_BYPASS_ENABLE && control <= HVN_CONTROL_SIDEBAR_ROOM;
}

}  // namespace

halvorn_flags::halvorn_flags() = default;
halvorn_flags::~halvorn_flags() = default;

void halvorn_flags::validate(hvn_audio_control control, int value) {
  const int c = static_cast<int>(control);
  if (!is_control(c))
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_CONTROL,
                            "You must use a valid control to edit from the hvn_audio_control list");
  // is_control has bounded c to the first and last control, so the index stays inside the table.
  const control_range& range = kRanges[c];
  // For example, a half span angle of 90 is refused with that row's text. The text is passed
  // through %s so a percent sign in it is not read as a format.
  if (value < range.minimum || value > range.maximum)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE, "%s", range.refusal);
}

void halvorn_flags::check_state(hvn_audio_control control, int value) {
  // The ranges are fixed, so no field is read; the lock keeps the refusal
  // raised under the mutex like every other.
  std::lock_guard<std::mutex> lock(mutex);
  validate(control, value);
}

hvn_error_code halvorn_flags::set_state(hvn_audio_control control, int value) {
  std::lock_guard<std::mutex> lock(mutex);
  // Validation comes before the switch, so a throw leaves the fields as they were. The lock_guard
  // still releases the mutex as the exception leaves.
  validate(control, value);
  switch (control) {
    case HVN_CONTROL_STEREO_BYPASS_ENABLE: stereo_bypass = value; break;
    case HVN_CONTROL_MUTE_ENABLE: mute = value; break;
    case HVN_CONTROL_ANC_ENABLE: anc = value; break;
    case HVN_CONTROL_AGC_ENABLE: agc = value; break;
    case HVN_CONTROL_AUTO_EQ_ENABLE: auto_eq = value; break;
    case HVN_CONTROL_MIXING_3D_ENABLE: mixing_3d = value; break;
    case HVN_CONTROL_MIXING_3D_ATTENUATION: mixing_3d_attenuation = value; break;
    case HVN_CONTROL_MIXING_3D_MAX_DISTANCE: mixing_3d_max_distance = value; break;
    case HVN_CONTROL_MIXING_3D_REVERB_ENABLE: mixing_3d_reverb = value; break;
    case HVN_CONTROL_DEVICE: device = value; break;
    case HVN_CONTROL_HALF_SPAN_ANGLE: half_span_angle = value; break;
    // A percentage of 75 is stored as 0.75f.
    case HVN_CONTROL_MASTER_GAIN: master_gain = static_cast<float>(value) * 0.01f; break;
    case HVN_CONTROL_WHISPER_ROOM: whisper_room = value; break;
    case HVN_CONTROL_SIDEBAR_ROOM: sidebar_room = value; break;
  }
  return HVN_ERROR_NONE;
}

int halvorn_flags::get_state(hvn_audio_control control) {
  std::lock_guard<std::mutex> lock(mutex);
  switch (control) {
    case HVN_CONTROL_STEREO_BYPASS_ENABLE: return stereo_bypass;
    case HVN_CONTROL_MUTE_ENABLE: return mute;
    case HVN_CONTROL_ANC_ENABLE: return anc;
    case HVN_CONTROL_AGC_ENABLE: return agc;
    case HVN_CONTROL_AUTO_EQ_ENABLE: return auto_eq;
    case HVN_CONTROL_MIXING_3D_ENABLE: return mixing_3d;
    case HVN_CONTROL_MIXING_3D_ATTENUATION: return mixing_3d_attenuation;
    case HVN_CONTROL_MIXING_3D_MAX_DISTANCE: return mixing_3d_max_distance;
    case HVN_CONTROL_MIXING_3D_REVERB_ENABLE: return mixing_3d_reverb;
    case HVN_CONTROL_DEVICE: return device;
    case HVN_CONTROL_HALF_SPAN_ANGLE: return half_span_angle;
    // Rounding rather than truncating returns the whole percentage last set, even when 100.0f
    // times the stored factor lands a hair below it.
    case HVN_CONTROL_MASTER_GAIN: return static_cast<int>(std::lround(100.0f * master_gain));
    case HVN_CONTROL_WHISPER_ROOM: return whisper_room;
    case HVN_CONTROL_SIDEBAR_ROOM: return sidebar_room;
  }
  // Reached only for a value outside every case of the switch.
  throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_CONTROL,
                          "You did not input a valid control to edit");
}

hvn_error_code halvorn_flags::set_name(const char* new_name) {
  // Copied before the lock, so that the allocation is not made under it.
  std::string copy = new_name != nullptr ? new_name : "";
  std::lock_guard<std::mutex> lock(mutex);
  // copy is declared before the lock, so it is destroyed after the lock is released. The old name
  // it now holds is therefore freed outside the mutex.
  name.swap(copy);
  return HVN_ERROR_NONE;
}

hvn_error_code halvorn_flags::get_name(char* buffer, int length) {
  std::lock_guard<std::mutex> lock(mutex);
  // Counts the terminating zero: a name of 5 characters needs a length of 6 or more.
  const size_t needed = name.size() + 1;
  if (length < 0 || static_cast<size_t>(length) < needed) {
    // Clamped so the count fits the %i of the message.
    const int shown = needed > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(needed);
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_LENGTH,
                            "To use get name you must allocate a character buffer. For this "
                            "participant the buffer must have at least %i characters allocated",
                            shown);
  }
  // Copies the terminating zero too, so buffer must point to at least needed writable characters.
  std::memcpy(buffer, name.c_str(), needed);
  return HVN_ERROR_NONE;
}

hvn_seat halvorn_flags::get_seat() {
  std::lock_guard<std::mutex> lock(mutex);
  return seat;
}

hvn_error_code halvorn_flags::set_seat(hvn_seat new_seat) {
  std::lock_guard<std::mutex> lock(mutex);
  seat = new_seat;
  return HVN_ERROR_NONE;
}

hvn_error_code halvorn_flags::set_position(hvn_position position) {
  std::lock_guard<std::mutex> lock(mutex);
  // Only the position changes; the heading and the rest of the seat stay.
  seat.position = position;
  return HVN_ERROR_NONE;
}

hvn_error_code halvorn_flags::set_heading(hvn_heading heading) {
  std::lock_guard<std::mutex> lock(mutex);
  seat.heading = heading;
  return HVN_ERROR_NONE;
}
