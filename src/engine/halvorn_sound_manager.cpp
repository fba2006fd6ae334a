// Operations of the library root after construction.
#include "engine/halvorn_sound_manager.h"

#include <mutex>
#include <shared_mutex>

#include "engine/halvorn_exception.h"

namespace {

using exclusive_lock = std::unique_lock<halvorn_rwlock>;
using shared_lock = std::shared_lock<halvorn_rwlock>;

hvn_logger& logger() { return *hvn_logger::get_logger(); }

}  // namespace

// ---- lookups -----------------------------------------------------------------

halvorn_room* halvorn_sound_manager::get_room(int room_id) const {
  const auto found = rooms.find(room_id);
  if (found == rooms.end()) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_ROOM_ID, "Room %d does not exist.",
                            room_id);
  }
  return found->second.get();
}

bool halvorn_sound_manager::room_exists(int room_id) const { return rooms.contains(room_id); }

halvorn_room_layout* halvorn_sound_manager::get_room_layout(int layout_id) const {
  for (const auto& layout : layouts)
    if (layout->id == layout_id) return layout.get();
  throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                          "Room layout id %d does not exist.", layout_id);
}

void halvorn_sound_manager::refuse_unknown_participant(int room_id, int participant_id) {
  throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_PARTICIPANT_ID,
                          "The participant id %i is not in room %i", participant_id, room_id);
}

hvn_error_code halvorn_sound_manager::refuse_participant_call(int room_id, int participant_id) {
  try {
    shared_lock lock(room_lock);
    get_room(room_id);
    refuse_unknown_participant(room_id, participant_id);
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

// ---- rooms ---------------------------------------------------------------------

hvn_error_code halvorn_sound_manager::create_room(int room_id) {
  try {
    exclusive_lock lock(room_lock);
    if (room_exists(room_id)) {
      throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_ROOM_ID, "Room %i already exists",
                              room_id);
    }
    rooms.emplace(room_id, std::make_unique<halvorn_room>(&common, room_id, default_layout));
    event_managers.notify("create_room_event",
                          [&](hvn_event_manager& m) { m.create_room_event(room_id); });
    logger().log(HVN_LOG_INFO, "A new room with id %i was created", room_id);
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

hvn_error_code halvorn_sound_manager::destroy_room(int room_id) {
  try {
    exclusive_lock lock(room_lock);
    get_room(room_id);
    rooms.erase(room_id);
    event_managers.notify("destroy_room_event",
                          [&](hvn_event_manager& m) { m.destroy_room_event(room_id); });
    logger().log(HVN_LOG_INFO, "Room %i was destroyed", room_id);
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

int halvorn_sound_manager::get_room_count() {
  shared_lock lock(room_lock);
  return static_cast<int>(rooms.size());
}

hvn_error_code halvorn_sound_manager::get_room_layout(int room_id, int* layout_id) {
  if (layout_id == nullptr) return HVN_ERROR_DATA_NULL;
  try {
    shared_lock lock(room_lock);
    *layout_id = get_room(room_id)->get_room_layout();
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    *layout_id = 0;
    return e.error_code;
  }
}

hvn_error_code halvorn_sound_manager::set_room_layout(int room_id, int layout_id) {
  try {
    exclusive_lock lock(room_lock);
    halvorn_room* room = get_room(room_id);  // a missing room is reported first
    room->set_room_layout(get_room_layout(layout_id));
    event_managers.notify("set_room_layout_event", [&](hvn_event_manager& m) {
      m.set_room_layout_event(room_id, layout_id);
    });
    logger().log(HVN_LOG_INFO, "Room %i has changed to layout %i", room_id, layout_id);
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

// ---- participants --------------------------------------------------------------

hvn_error_code halvorn_sound_manager::add_participant(int room_id, int participant_id,
                                                      const char* /*name*/,
                                                      hvn_participant_configuration /*config*/) {
  try {
    shared_lock lock(room_lock);
    get_room(room_id);
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_INVALID_PARTICIPANT_ID,
                            "Participant %i cannot join room %i: this build of the library has "
                            "no participants",
                            participant_id, room_id);
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

hvn_error_code halvorn_sound_manager::remove_participant(int room_id, int participant_id) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::get_participant_count(int room_id, int* participant_count) {
  if (participant_count == nullptr) {
    logger().log(HVN_LOG_ERROR, "Your participant_count variable was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  try {
    shared_lock lock(room_lock);
    *participant_count = get_room(room_id)->get_participant_count();
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    *participant_count = 0;
    return e.error_code;
  }
}

hvn_error_code halvorn_sound_manager::get_participant_configuration(
    int room_id, int participant_id, hvn_participant_configuration* configuration) {
  if (configuration == nullptr) {
    logger().log(HVN_LOG_ERROR, "Your config variable was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  const hvn_error_code result = refuse_participant_call(room_id, participant_id);
  *configuration = {-1, -1, 4};
  return result;
}

hvn_error_code halvorn_sound_manager::set_participant_name(int room_id, int participant_id,
                                                           const char* /*name*/) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::get_participant_name(int room_id, int participant_id,
                                                           char* buffer, int length) {
  const hvn_error_code result = refuse_participant_call(room_id, participant_id);
  // Only inside the caller's buffer: a length of 0 leaves no room to write.
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return result;
}

hvn_error_code halvorn_sound_manager::set_participant_seat(int room_id, int participant_id,
                                                           int /*seat_index*/) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::get_participant_seat(int room_id, int participant_id,
                                                           hvn_seat* seat) {
  if (seat == nullptr) return HVN_ERROR_DATA_NULL;
  const hvn_error_code result = refuse_participant_call(room_id, participant_id);
  *seat = hvn_seat{0, {0, 0, 0}, {0, 0}};
  return result;
}

hvn_error_code halvorn_sound_manager::set_participant_position(int room_id, int participant_id,
                                                               hvn_position /*position*/,
                                                               hvn_heading heading) {
  try {
    if (heading.azimuth_heading < -180 || heading.azimuth_heading > 180 ||
        heading.elevation_heading < -90 || heading.elevation_heading > 90) {
      throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_HEADING,
                              "You provided {%i, %i} but your heading must have an azimuth "
                              "between -180 and 180 and an elevation between -90 and 90",
                              heading.azimuth_heading, heading.elevation_heading);
    }
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::get_participant_position(int room_id, int participant_id,
                                                               hvn_position* position,
                                                               hvn_heading* heading) {
  if (position == nullptr || heading == nullptr) return HVN_ERROR_DATA_NULL;
  const hvn_error_code result = refuse_participant_call(room_id, participant_id);
  *position = hvn_position{0, 0, 0};  // the heading is left as the caller filled it
  return result;
}

hvn_error_code halvorn_sound_manager::set_participant_state(int room_id, int participant_id,
                                                            hvn_audio_control /*control*/,
                                                            int /*value*/) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::get_participant_state(int room_id, int participant_id,
                                                            hvn_audio_control /*control*/,
                                                            int* value) {
  if (value == nullptr) return HVN_ERROR_DATA_NULL;
  const hvn_error_code result = refuse_participant_call(room_id, participant_id);
  *value = 0;
  return result;
}

hvn_error_code halvorn_sound_manager::set_all_participants_state(int room_id,
                                                                 hvn_audio_control control,
                                                                 int value) {
  try {
    shared_lock lock(room_lock);
    get_room(room_id);  // an empty room: nobody refuses the control or the value
    event_managers.notify("set_all_participants_state_event", [&](hvn_event_manager& m) {
      m.set_all_participants_state_event(room_id, control, value);
    });
    logger().log(HVN_LOG_INFO, "Set all participant's %s in room %i to %i",
                 hvn_audio_control_to_string(control), room_id, value);
    return HVN_ERROR_NONE;
  } catch (const halvorn_exception& e) {
    return e.error_code;
  }
}

hvn_error_code halvorn_sound_manager::get_participant_spherical(int room_id, int listener_id,
                                                                int /*source_id*/, int* azimuth,
                                                                int* elevation, int* distance) {
  if (azimuth == nullptr || elevation == nullptr || distance == nullptr)
    return HVN_ERROR_DATA_NULL;
  const hvn_error_code result = refuse_participant_call(room_id, listener_id);
  *azimuth = 0;
  *elevation = 0;
  *distance = 0;
  return result;
}

// ---- audio ---------------------------------------------------------------------

hvn_error_code halvorn_sound_manager::input_audio_short(int room_id, int participant_id,
                                                        const int16_t*, int) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::input_audio_float(int room_id, int participant_id,
                                                        const float*, int) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::input_audio_double(int room_id, int participant_id,
                                                         const double*, int) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::output_audio_short(int room_id, int participant_id,
                                                         int16_t*) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::output_audio_float(int room_id, int participant_id, float*) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::output_audio_double(int room_id, int participant_id,
                                                          double*) {
  return refuse_participant_call(room_id, participant_id);
}

hvn_error_code halvorn_sound_manager::flush_audio(int room_id, int participant_id) {
  return refuse_participant_call(room_id, participant_id);
}

// ---- events and websockets -----------------------------------------------------

hvn_error_code halvorn_sound_manager::add_event_manager(void* event_manager) {
  if (event_manager == nullptr) {
    logger().log(HVN_LOG_ERROR, "The event manager provided was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  event_managers.add(static_cast<hvn_event_manager*>(event_manager));
  return HVN_ERROR_NONE;
}

namespace {

hvn_error_code refuse_missing_websocket_server() {
  logger().log(HVN_LOG_ERROR,
               "You cannot use the websocket server as you did not initialize it properly.");
  return HVN_ERROR_INVALID_CONTROL;
}

}  // namespace

// This build has no websocket server, so both answer as for a server whose
// construction failed.
hvn_error_code halvorn_sound_manager::enable_websockets(bool) {
  return refuse_missing_websocket_server();
}

hvn_error_code halvorn_sound_manager::send_custom_websocket_event(int, const char*) {
  return refuse_missing_websocket_server();
}
