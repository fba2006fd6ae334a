// The exported functions that take a handle. Each tests the handle, forwards
// to the manager and returns its code. No exception leaves this file: a
// halvorn_exception is answered with its code, anything else is logged at
// ERROR and answered with the closest code.
#include <exception>
#include <new>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_sound_manager.h"
#include "halvorn.h"

namespace {

// Shorthand for the process-wide logger. Whether a message from this file is printed depends on
// hvn_enable_logging and the minimum level, never on the handle.
hvn_logger& logger() { return *hvn_logger::get_logger(); }

// Inverse of the cast at the end of hvn_initialize_library: a handle is the manager pointer
// returned there, so this is only meaningful for handles from that function that have not yet gone
// through hvn_destroy_library.
halvorn_sound_manager* manager_of(hvn_handle handle) {
  return reinterpret_cast<halvorn_sound_manager*>(handle);
}

// Shared by forward and the three functions that test the handle themselves, so every null-handle
// path writes the same ERROR line.
void log_null_handle() {
  logger().log(HVN_LOG_ERROR,
               "Your hvn_handle is null. Please use hvn_initialize_library to get a valid handle.");
}

// The code for a failure that is not one of the engine's refusals.
hvn_error_code report_unexpected(const char* function, hvn_error_code code) noexcept {
  // The bare rethrow needs an exception in flight, so this may only be called from inside a catch
  // handler; called anywhere else, the rethrow together with noexcept ends the process.
  try {
    throw;
  } catch (const halvorn_exception& e) {
    // Engine refusals already carry their own code and are returned without a log line.
    return e.error_code;
  } catch (const std::bad_alloc&) {
    logger().log(HVN_LOG_ERROR, "%s ran out of memory", function);
    // Running out of memory is answered with HVN_ERROR_DATA_NULL, whatever fallback code the
    // caller passed.
    return HVN_ERROR_DATA_NULL;
  } catch (const std::exception& e) {
    // Logs the exception text and falls through to the caller's fallback, e.g.
    // "hvn_set_room_layout failed: <what>" followed by HVN_ERROR_INVALID_VALUE when reached
    // through forward.
    logger().log(HVN_LOG_ERROR, "%s failed: %s", function, e.what());
  } catch (...) {
    logger().log(HVN_LOG_ERROR, "%s failed", function);
  }
  return code;
}

// Tests the handle, then runs the call with every exception caught.
template <typename Call>
hvn_error_code forward(const char* function, hvn_handle handle, Call&& call) noexcept {
  // The handle is tested before the call runs, so a null handle outranks every other bad argument:
  // hvn_get_room_count(nullptr, nullptr) answers HVN_ERROR_HANDLE_NULL, not HVN_ERROR_DATA_NULL.
  if (handle == nullptr) {
    log_null_handle();
    return HVN_ERROR_HANDLE_NULL;
  }
  try {
    // The call runs synchronously here, so the lambdas' by-reference captures of the exported
    // function's parameters are only used while that function is still on the stack.
    return call(*manager_of(handle));
  } catch (...) {
    // Every exception goes through report_unexpected, halvorn_exception included; anything it does
    // not classify is answered with HVN_ERROR_INVALID_VALUE.
    return report_unexpected(function, HVN_ERROR_INVALID_VALUE);
  }
}

}  // namespace

extern "C" {

// Cannot use forward because there is no handle yet, so it catches exceptions itself and hands
// back both a handle and a code.
HVN_EXPORT hvn_handle hvn_initialize_library(const char* room_configuration_file_path,
                                             const char* websocket_configuration_file_path,
                                             hvn_error_code* result,
                                             hvn_library_configuration configuration) {
  // Stays HVN_ERROR_NONE unless the constructor throws.
  hvn_error_code code = HVN_ERROR_NONE;
  halvorn_sound_manager* manager = nullptr;
  try {
    // If the constructor throws, the new-expression releases the storage and manager stays null,
    // so the host receives a null handle alongside the failure code.
    manager = new halvorn_sound_manager(room_configuration_file_path,
                                        websocket_configuration_file_path, configuration);
  } catch (...) {
    // A halvorn_exception keeps its own code and out of memory gives HVN_ERROR_DATA_NULL; any
    // other failure becomes HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED.
    code = report_unexpected("hvn_initialize_library", HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED);
  }
  // result is optional; a caller passing null learns of a failure only from the null handle.
  if (result != nullptr) *result = code;
  return reinterpret_cast<hvn_handle>(manager);
}

// After this returns, the handle points to freed memory and must not be passed to any function. A
// null handle is answered with HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED rather than
// HVN_ERROR_HANDLE_NULL.
HVN_EXPORT hvn_error_code hvn_destroy_library(hvn_handle handle) {
  if (handle == nullptr) {
    log_null_handle();
    return HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED;
  }
  delete manager_of(handle);
  return HVN_ERROR_NONE;
}

HVN_EXPORT hvn_library_configuration hvn_get_library_configuration(hvn_handle handle) {
  if (handle == nullptr) {
    log_null_handle();
    // The record is returned by value, so failure is signalled in-band: every int field is -1 and
    // interleaved is false, values outside every range the header gives for a configuration.
    return hvn_library_configuration{-1, -1, -1, false, -1};
  }
  return manager_of(handle)->get_common().configuration;
}

HVN_EXPORT const char* hvn_get_json_all_room_layouts(hvn_handle handle) {
  if (handle == nullptr) {
    log_null_handle();
    // A string literal, so this pointer stays valid for the life of the process.
    return "{\"error_code\": \"HVN_ERROR_HANDLE_NULL\"}";
  }
  return manager_of(handle)->get_layouts_json().c_str();
}

// ---- rooms ---------------------------------------------------------------------

HVN_EXPORT hvn_error_code hvn_create_room(hvn_handle handle, int room_id) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) { return m.create_room(room_id); });
}

HVN_EXPORT hvn_error_code hvn_destroy_room(hvn_handle handle, int room_id) {
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.destroy_room(room_id); });
}

HVN_EXPORT hvn_error_code hvn_get_room_count(hvn_handle handle, int* room_count) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Checked inside the lambda so that the handle test in forward runs first.
    if (room_count == nullptr) {
      logger().log(HVN_LOG_ERROR,
                   "Your room_count pointer is null. Please initialize room_count before passing "
                   "to hvn_get_room_count.");
      return HVN_ERROR_DATA_NULL;
    }
    *room_count = m.get_room_count();
    return HVN_ERROR_NONE;
  });
}

HVN_EXPORT hvn_error_code hvn_get_room_layout(hvn_handle handle, int room_id, int* layout_id) {
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.get_room_layout(room_id, layout_id); });
}

HVN_EXPORT hvn_error_code hvn_set_room_layout(hvn_handle handle, int room_id, int layout_id) {
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.set_room_layout(room_id, layout_id); });
}

// ---- participants --------------------------------------------------------------

HVN_EXPORT hvn_error_code hvn_add_participant(hvn_handle handle, int room_id, int participant_id,
                                              const char* name,
                                              hvn_participant_configuration configuration) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // A null name is passed on as an empty string, so the manager always receives a valid C
    // string.
    return m.add_participant(room_id, participant_id, name != nullptr ? name : "", configuration);
  });
}

HVN_EXPORT hvn_error_code hvn_remove_participant(hvn_handle handle, int room_id,
                                                 int participant_id) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.remove_participant(room_id, participant_id);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_count(hvn_handle handle, int room_id,
                                                    int* participant_count) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.get_participant_count(room_id, participant_count);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_configuration(
    hvn_handle handle, int room_id, int participant_id,
    hvn_participant_configuration* configuration) {
  // A null handle makes forward return before the manager is reached, so the caller's record is
  // filled here instead; the type field gets 4, which is none of the hvn_participant_type
  // enumerators. With a valid handle, filling the record is left to the manager.
  if (handle == nullptr && configuration != nullptr) *configuration = {-1, -1, 4};
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.get_participant_configuration(room_id, participant_id, configuration);
  });
}

HVN_EXPORT hvn_error_code hvn_set_participant_name(hvn_handle handle, int room_id,
                                                   int participant_id, const char* name) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Same empty-string substitution for a null name as in hvn_add_participant.
    return m.set_participant_name(room_id, participant_id, name != nullptr ? name : "");
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_name(hvn_handle handle, int room_id,
                                                   int participant_id, char* buffer,
                                                   int buffer_length) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Only the buffer pointer is tested here; buffer_length is passed on unchanged for the manager
    // to apply.
    if (buffer == nullptr) {
      logger().log(HVN_LOG_ERROR,
                   "Your value point is null. Please initialize the char array before passing to "
                   "hvn_get_participant_name.");
      return HVN_ERROR_DATA_NULL;
    }
    return m.get_participant_name(room_id, participant_id, buffer, buffer_length);
  });
}

HVN_EXPORT hvn_error_code hvn_set_participant_seat(hvn_handle handle, int room_id,
                                                   int participant_id, int seat_index) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.set_participant_seat(room_id, participant_id, seat_index);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_seat(hvn_handle handle, int room_id,
                                                   int participant_id, hvn_seat* seat) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // The seat pointer is not tested here and goes straight to the manager.
    return m.get_participant_seat(room_id, participant_id, seat);
  });
}

HVN_EXPORT hvn_error_code hvn_set_participant_position(hvn_handle handle, int room_id,
                                                       int participant_id, hvn_position position,
                                                       hvn_heading heading) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.set_participant_position(room_id, participant_id, position, heading);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_position(hvn_handle handle, int room_id,
                                                       int participant_id, hvn_position* position,
                                                       hvn_heading* heading) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Both output pointers are passed on untested; the manager decides what a null one means.
    return m.get_participant_position(room_id, participant_id, position, heading);
  });
}

HVN_EXPORT hvn_error_code hvn_set_participant_state(hvn_handle handle, int room_id,
                                                    int participant_id, hvn_audio_control control,
                                                    int value) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // In C++ the control enum has an int32_t base, so any integer a host passes reaches the
    // manager, which does the range check.
    return m.set_participant_state(room_id, participant_id, control, value);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_state(hvn_handle handle, int room_id,
                                                    int participant_id, hvn_audio_control control,
                                                    int* value) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.get_participant_state(room_id, participant_id, control, value);
  });
}

HVN_EXPORT hvn_error_code hvn_set_all_participants_state(hvn_handle handle, int room_id,
                                                         hvn_audio_control control, int value) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Targets the whole room, so there is no participant id to validate here.
    return m.set_all_participants_state(room_id, control, value);
  });
}

HVN_EXPORT hvn_error_code hvn_get_participant_spherical(hvn_handle handle, int room_id,
                                                        int listener_id, int source_id,
                                                        int* azimuth, int* elevation,
                                                        int* distance) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // Rejected before the manager is reached, and logged at WARNING rather than ERROR. The room is
    // not looked up first, so equal ids yield HVN_ERROR_INVALID_PARTICIPANT_ID even for an unknown
    // room.
    if (listener_id == source_id) {
      logger().log(HVN_LOG_WARNING,
                   "You must use a different listener_id and source_id for "
                   "hvn_get_participant_spherical");
      return HVN_ERROR_INVALID_PARTICIPANT_ID;
    }
    return m.get_participant_spherical(room_id, listener_id, source_id, azimuth, elevation,
                                       distance);
  });
}

// ---- audio ---------------------------------------------------------------------

HVN_EXPORT hvn_error_code hvn_input_audio_short(hvn_handle handle, int room_id,
                                                int participant_id, const int16_t* block,
                                                int num_frames) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // block and num_frames are passed on unchanged, as in the float and double variants below.
    return m.input_audio_short(room_id, participant_id, block, num_frames);
  });
}

HVN_EXPORT hvn_error_code hvn_input_audio_float(hvn_handle handle, int room_id,
                                                int participant_id, const float* block,
                                                int num_frames) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.input_audio_float(room_id, participant_id, block, num_frames);
  });
}

HVN_EXPORT hvn_error_code hvn_input_audio_double(hvn_handle handle, int room_id,
                                                 int participant_id, const double* block,
                                                 int num_frames) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.input_audio_double(room_id, participant_id, block, num_frames);
  });
}

HVN_EXPORT hvn_error_code hvn_output_audio_short(hvn_handle handle, int room_id,
                                                 int participant_id, int16_t* block) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // No frame count is passed; how much of the block is written follows from the library
    // configuration's frame count, channel count and layout.
    return m.output_audio_short(room_id, participant_id, block);
  });
}

HVN_EXPORT hvn_error_code hvn_output_audio_float(hvn_handle handle, int room_id,
                                                 int participant_id, float* block) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.output_audio_float(room_id, participant_id, block);
  });
}

HVN_EXPORT hvn_error_code hvn_output_audio_double(hvn_handle handle, int room_id,
                                                  int participant_id, double* block) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    return m.output_audio_double(room_id, participant_id, block);
  });
}

HVN_EXPORT hvn_error_code hvn_flush_data(hvn_handle handle, int room_id, int participant_id) {
  // The exported name says flush_data, but the manager call is flush_audio.
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.flush_audio(room_id, participant_id); });
}

// ---- events and websockets -----------------------------------------------------

HVN_EXPORT hvn_error_code hvn_add_event_manager(hvn_handle handle, void* event_manager) {
  // event_manager stays a void* at this layer; the header requires it to point to the host's
  // hvn_event_manager and to outlive the handle.
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.add_event_manager(event_manager); });
}

HVN_EXPORT hvn_error_code hvn_enable_websockets(hvn_handle handle, bool enable) {
  // Both enabling and disabling go through the same manager call with the flag as given.
  return forward(__func__, handle,
                 [&](halvorn_sound_manager& m) { return m.enable_websockets(enable); });
}

HVN_EXPORT hvn_error_code hvn_send_custom_websocket_event(hvn_handle handle, int room_id,
                                                          const char* text) {
  return forward(__func__, handle, [&](halvorn_sound_manager& m) {
    // text is passed on as given, null included; room_id is not checked here.
    return m.send_custom_websocket_event(room_id, text);
  });
}

}  // extern "C"
