/* Compiled as C: the public header must stand on its own in a C program. */
#include <stddef.h>
#include <string.h>

#include "halvorn.h"

/* Returns 0 when every step gave what a C host expects, otherwise the
 * number of the first step that did not. */
int halvorn_c_host_check(void) {
  hvn_library_configuration configuration = {48000, 480, 2, false, 1};
  hvn_error_code result = HVN_ERROR_HANDLE_NULL;
  hvn_handle handle;
  int count = -1;
  hvn_seat seat;
  hvn_audio_control control = HVN_CONTROL_DEVICE;

  if (strcmp(hvn_get_version(), "v1.0.10") != 0) return 1;
  if (strcmp(hvn_error_code_to_string(HVN_ERROR_INVALID_ROOM_ID), "HVN_ERROR_INVALID_ROOM_ID") != 0)
    return 2;
  if (hvn_string_to_audio_control("hvn_control_device") != control) return 3;
  if (hvn_string_to_participant_value("HVN_DEVICE_SPEAKER") != HVN_DEVICE_SPEAKER) return 4;

  handle = hvn_initialize_library(NULL, NULL, &result, configuration);
  if (handle == NULL || result != HVN_ERROR_NONE) return 5;
  if (hvn_get_library_configuration(handle).output_number_frames != 480) return 6;
  if (hvn_create_room(handle, 7) != HVN_ERROR_NONE) return 7;
  if (hvn_get_room_count(handle, &count) != HVN_ERROR_NONE || count != 1) return 8;
  if (hvn_get_participant_seat(handle, 7, 1, &seat) != HVN_ERROR_INVALID_PARTICIPANT_ID) return 9;
  if (hvn_destroy_room(handle, 7) != HVN_ERROR_NONE) return 10;
  if (hvn_destroy_library(handle) != HVN_ERROR_NONE) return 11;
  if (hvn_destroy_library(NULL) != HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED) return 12;
  if (sizeof(hvn_error_code) != 4 || sizeof(hvn_seat) != 6 * sizeof(int)) return 13;
  return 0;
}
