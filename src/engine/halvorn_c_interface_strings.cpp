// The handle-free string conversions of the C interface.
#include <cstdint>
#include <iterator>
#include <string>

#include "halvorn.h"

namespace {

// Looked up by control value minus first_control, so the entries must stay in the order of the
// controls from first to last. Each entry is also the only spelling hvn_string_to_audio_control
// accepts, compared after upper-casing.
constexpr const char* control_names[] = {
    "HVN_CONTROL_STEREO_BYPASS_ENABLE",    "HVN_CONTROL_MUTE_ENABLE",
    "HVN_CONTROL_ANC_ENABLE",              "HVN_CONTROL_AGC_ENABLE",
    "HVN_CONTROL_AUTO_EQ_ENABLE",          "HVN_CONTROL_MIXING_3D_ENABLE",
    "HVN_CONTROL_MIXING_3D_ATTENUATION",   "HVN_CONTROL_MIXING_3D_MAX_DISTANCE",
    "HVN_CONTROL_MIXING_3D_REVERB_ENABLE", "HVN_CONTROL_DEVICE",
    "HVN_CONTROL_HALF_SPAN_ANGLE",         "HVN_CONTROL_MASTER_GAIN",
    "HVN_CONTROL_WHISPER_ROOM",            "HVN_CONTROL_SIDEBAR_ROOM",
};
constexpr int first_control = HVN_CONTROL_STEREO_BYPASS_ENABLE;
constexpr int last_control = HVN_CONTROL_SIDEBAR_ROOM;
// One past the last control: the value hvn_string_to_audio_control returns for an unknown name,
// which hvn_audio_control_to_string then rejects.
constexpr int invalid_control = last_control + 1;

// Index 0 is HVN_ERROR_NONE (-10000), the others follow one by one.
constexpr const char* error_names[] = {
    "HVN_ERROR_NONE",
    "HVN_ERROR_HANDLE_NULL",
    "HVN_ERROR_DATA_NULL",
    "HVN_ERROR_DATA_LENGTH",
    "HVN_ERROR_NUM_CHANNELS",
    "HVN_ERROR_SAMPLE_RATE",
    "HVN_ERROR_SPATIAL_QUALITY",
    "HVN_ERROR_INVALID_ROOM_ID",
    "HVN_ERROR_INVALID_PARTICIPANT_ID",
    "HVN_ERROR_INVALID_CONTROL",
    "HVN_ERROR_INVALID_VALUE",
    "HVN_ERROR_INVALID_HEADING",
    "HVN_ERROR_NO_INPUT_AUDIO",
    "HVN_ERROR_PARTICIPANT_TYPE",
    "HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED",
};

// Only a to z change; no locale is consulted.
std::string to_upper_ascii(const char* text) {
  // The text must not be null; both callers replace null with the empty string before calling.
  std::string copy(text);
  for (char& c : copy)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return copy;
}

// The six characters isspace accepts in the C locale, tested directly so the current locale cannot
// change the parse.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-10 integer: leading white space, one optional sign, then digits;
// anything after the digits is ignored. False when no digit follows or the
// value does not fit 32 bits.
bool parse_decimal(const char* text, int* value) {
  const char* p = text;
  while (is_c_space(*p)) ++p;
  bool negative = false;
  // At most one sign is taken: for "+-5" the digit test below fails on the minus.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // The bound is one above INT32_MAX so that "-2147483648" can pass. It also stops the loop
    // before a long run of digits could overflow the 64-bit sum.
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t signed_value = negative ? -magnitude : magnitude;
  // Only a positive magnitude can exceed the range here: "2147483648" passes the loop but is
  // refused, while its negation becomes INT32_MIN.
  if (signed_value > INT32_MAX) return false;
  *value = static_cast<int>(signed_value);
  return true;
}

}  // namespace

extern "C" {

HVN_EXPORT const char* hvn_audio_control_to_string(hvn_audio_control control) {
  const int value = static_cast<int>(control);
  if (value < first_control || value > last_control) {
    hvn_logger::get_logger()->log(HVN_LOG_WARNING, "State %i is not valid, must be between %i and %i.",
                                  value, first_control, last_control);
    return "";
  }
  return control_names[value - first_control];
}

HVN_EXPORT hvn_audio_control hvn_string_to_audio_control(const char* text) {
  if (text == nullptr) text = "";
  try {
    // The match ignores case: "hvn_control_mute_enable" returns HVN_CONTROL_MUTE_ENABLE.
    const std::string upper = to_upper_ascii(text);
    for (int i = 0; i <= last_control - first_control; ++i)
      if (upper == control_names[i]) return static_cast<hvn_audio_control>(first_control + i);
  } catch (...) {  // no memory for the copy: treated as no match
  }
  hvn_logger::get_logger()->log(HVN_LOG_WARNING, "%s is not a valid control.", text);
  return static_cast<hvn_audio_control>(invalid_control);
}

HVN_EXPORT int hvn_string_to_participant_value(const char* text) {
  if (text == nullptr) text = "";
  try {
    const std::string upper = to_upper_ascii(text);
    if (upper == "HVN_DEVICE_HEADPHONE") return HVN_DEVICE_HEADPHONE;
    if (upper == "HVN_DEVICE_SPEAKER") return HVN_DEVICE_SPEAKER;
    // Tested on the upper-cased copy, so "true" or "False" match too, and names win over numbers.
    if (upper == "HVN_ENABLE" || upper == "TRUE") return 1;
    if (upper == "HVN_DISABLE" || upper == "FALSE") return 0;
  } catch (...) {  // no memory for the copy: only the number is read
  }
  int value = 0;
  // Reads the original text, so " 42ms" gives 42 and "-7" gives -7; the trailing characters are
  // ignored.
  if (parse_decimal(text, &value)) return value;
  hvn_logger::get_logger()->log(
      HVN_LOG_WARNING,
      "State value %s is invalid. You must enter an integer value, the string "
      "HVN_DEVICE_HEADPHONE, the string HVN_DEVICE_SPEAKER, the string HVN_ENABLE, or the string "
      "HVN_DISABLE ",
      text);
  return HVN_ERROR_INVALID_VALUE;
}

HVN_EXPORT const char* hvn_error_code_to_string(hvn_error_code code) {
  // Offset from HVN_ERROR_NONE, widened to 64 bits so the subtraction cannot overflow.
  // HVN_ERROR_NONE + 3 gives index 3, "HVN_ERROR_DATA_LENGTH", and anything outside the table
  // gives "HVN_ERROR_UNKNOWN".
  const int64_t index = int64_t{code} - HVN_ERROR_NONE;
  if (index < 0 || index >= static_cast<int64_t>(std::size(error_names))) return "HVN_ERROR_UNKNOWN";
  return error_names[index];
}

}  // extern "C"
