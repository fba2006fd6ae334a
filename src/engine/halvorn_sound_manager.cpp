// Operations of the library root after construction.
#include "engine/halvorn_sound_manager.h"

#include <mutex>
#include <shared_mutex>

#include "engine/halvorn_exception.h"

namespace {

using exclusive_lock = std::unique_lock<halvorn_rwlock>;
using shared_lock = std::shared_lock<halvorn_rwlock>;

// Every message goes through the logger returned by hvn_logger::get_logger, which is fetched and
// dereferenced on each call.
hvn_logger& logger() { return *hvn_logger::get_logger(); }

// Default reset for calls that fill no caller output, so with_room_lock can call reset() in its
// catch branch without checking whether one was given.
struct nothing_to_reset {
  void operator()() const {}
};

// One manager call under the room-map lock of the kind named at the call:
// runs body, and turns a halvorn_exception into its error code after the
// lock is released, first letting reset clear the caller's outputs.
template <typename Lock, typename Body, typename Reset = nothing_to_reset>
hvn_error_code with_room_lock(halvorn_rwlock& rwlock, Body&& body, Reset&& reset = {}) {
  // Only halvorn_exception is turned into a code. Anything else leaves with_room_lock without
  // reset. That includes the std::system_error the lock throws when it refuses a request, such as
  // an exclusive request from a thread already holding it.
  try {
    // The lock lives only inside the try block. Unwinding from a throw in body destroys it before
    // the catch runs.
    Lock lock(rwlock);
    // The body's return value is the call's result, so a body can return a code other than
    // HVN_ERROR_NONE (output_audio does) without throwing.
    return body();
  } catch (const halvorn_exception& e) {
    // Reset also undoes partial writes. If a body has filled one output and then throws, the
    // caller still sees the reset values.
    reset();
    return e.error_code;
  }
}

}  // namespace

// ---- lookups -----------------------------------------------------------------

halvorn_room* halvorn_sound_manager::get_room(int room_id) const {
  // The caller must hold room_lock in either mode. The returned pointer is owned by the map's
  // unique_ptr and stays valid only while that hold lasts, because destroy_room erases the entry
  // under an exclusive hold.
  const auto found = rooms.find(room_id);
  if (found == rooms.end()) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_ROOM_ID, "Room %d does not exist.",
                            room_id);
  }
  return found->second.get();
}

// Reads rooms without taking the lock and never throws. It is only called from inside a held room
// lock.
bool halvorn_sound_manager::room_exists(int room_id) const { return rooms.contains(room_id); }

// Linear scan in which the first layout with a matching id wins. A missing id reports
// HVN_ERROR_INVALID_VALUE, not the room-id error.
halvorn_room_layout* halvorn_sound_manager::get_room_layout(int layout_id) const {
  for (const auto& layout : layouts)
    if (layout->id == layout_id) return layout.get();
  throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                          "Room layout id %d does not exist.", layout_id);
}

// ---- rooms ---------------------------------------------------------------------

hvn_error_code halvorn_sound_manager::create_room(int room_id) {
  // Exclusive because it inserts into rooms, which shared holders read. The existence check and
  // the emplace share one hold, so two calls with the same id cannot both insert. Listeners run
  // while this thread holds the lock exclusively. A listener that calls back into any room-locked
  // method would be refused by the lock.
  return with_room_lock<exclusive_lock>(room_lock, [&] {
    if (room_exists(room_id)) {
      throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_ROOM_ID, "Room %i already exists",
                              room_id);
    }
    // Each room gets the shared common state and starts with default_layout.
    rooms.emplace(room_id, std::make_unique<halvorn_room>(&common, room_id, default_layout));
    event_managers.notify("create_room_event",
                          [&](hvn_event_manager& m) { m.create_room_event(room_id); });
    logger().log(HVN_LOG_INFO, "A new room with id %i was created", room_id);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::destroy_room(int room_id) {
  // Exclusive, so no shared holder can still be using the pointer get_room handed out when the
  // erase destroys the room.
  return with_room_lock<exclusive_lock>(room_lock, [&] {
    // Called only so that a missing id throws HVN_ERROR_INVALID_ROOM_ID before anything is erased.
    // The pointer is discarded.
    get_room(room_id);
    rooms.erase(room_id);
    // Listeners are told after the erase, so the room is already gone when they run.
    event_managers.notify("destroy_room_event",
                          [&](hvn_event_manager& m) { m.destroy_room_event(room_id); });
    logger().log(HVN_LOG_INFO, "Room %i was destroyed", room_id);
    return HVN_ERROR_NONE;
  });
}

// Takes the lock directly instead of through with_room_lock, since nothing here throws
// halvorn_exception.
int halvorn_sound_manager::get_room_count() {
  shared_lock lock(room_lock);
  return static_cast<int>(rooms.size());
}

hvn_error_code halvorn_sound_manager::get_room_layout(int room_id, int* layout_id) {
  // Checked before locking, and returns without logging. get_participant_count logs the same case.
  if (layout_id == nullptr) return HVN_ERROR_DATA_NULL;
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        *layout_id = get_room(room_id)->get_room_layout();
        return HVN_ERROR_NONE;
      },
      [&] {
        *layout_id = 0;
      });
}

hvn_error_code halvorn_sound_manager::set_room_layout(int room_id, int layout_id) {
  // Exclusive, unlike the participant calls, because the room's layout itself is replaced.
  return with_room_lock<exclusive_lock>(room_lock, [&] {
    halvorn_room* room = get_room(room_id);  // a missing room is reported first
    // A bad layout id throws before set_room_layout runs, so the room keeps its old layout. For
    // example, existing room 3 with layout 99 missing returns HVN_ERROR_INVALID_VALUE and room 3
    // is unchanged.
    room->set_room_layout(get_room_layout(layout_id));
    event_managers.notify("set_room_layout_event", [&](hvn_event_manager& m) {
      m.set_room_layout_event(room_id, layout_id);
    });
    logger().log(HVN_LOG_INFO, "Room %i has changed to layout %i", room_id, layout_id);
    return HVN_ERROR_NONE;
  });
}

// ---- participants --------------------------------------------------------------

hvn_error_code halvorn_sound_manager::add_participant(int room_id, int participant_id,
                                                      const char* name,
                                                      hvn_participant_configuration config) {
  // Shared mode only keeps the room from being erased or its layout swapped. Two participant calls
  // on one room may run at the same time. Listeners run under this shared hold. A listener that
  // calls a shared getter takes the lock again as a nested hold, which goes past a waiting writer.
  return with_room_lock<shared_lock>(room_lock, [&] {
    get_room(room_id)->add_participant(config, participant_id, name);
    // Reached only if the room accepted the change. A throw from add_participant skips both the
    // event and the log line.
    event_managers.notify("add_participant_event", [&](hvn_event_manager& m) {
      m.add_participant_event(room_id, participant_id, name, config);
    });
    logger().log(HVN_LOG_INFO, "A new participant with id %i has been added to room %i",
                 participant_id, room_id);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::remove_participant(int room_id, int participant_id) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    // A missing room is reported before the participant id is looked at.
    get_room(room_id)->remove_participant(participant_id);
    event_managers.notify("remove_participant_event", [&](hvn_event_manager& m) {
      m.remove_participant_event(room_id, participant_id);
    });
    logger().log(HVN_LOG_INFO, "Participant %i has been removed from room %i", participant_id,
                 room_id);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_count(int room_id, int* participant_count) {
  if (participant_count == nullptr) {
    // Logs and returns before any lock is taken, so no reset is needed here.
    logger().log(HVN_LOG_ERROR, "Your participant_count variable was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        *participant_count = get_room(room_id)->get_participant_count();
        return HVN_ERROR_NONE;
      },
      [&] {
        *participant_count = 0;
      });
}

hvn_error_code halvorn_sound_manager::get_participant_configuration(
    int room_id, int participant_id, hvn_participant_configuration* configuration) {
  if (configuration == nullptr) {
    logger().log(HVN_LOG_ERROR, "Your config variable was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        *configuration = get_room(room_id)->get_participant_configuration(participant_id);
        return HVN_ERROR_NONE;
      },
      [&] {
        *configuration = {-1, -1, 4};
      });
}

hvn_error_code halvorn_sound_manager::set_participant_name(int room_id, int participant_id,
                                                           const char* name) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    // Name is handed on as given. Only the log line below substitutes an empty string for a null
    // name, since it passes it to %s.
    get_room(room_id)->set_name(participant_id, name);
    event_managers.notify("set_name_event", [&](hvn_event_manager& m) {
      m.set_name_event(room_id, participant_id, name);
    });
    logger().log(HVN_LOG_INFO, "Set participant %i in room %i name to %s", participant_id,
                 room_id, name != nullptr ? name : "");
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_name(int room_id, int participant_id,
                                                           char* buffer, int length) {
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        // Neither buffer nor length is checked before the call. The reset below does check them.
        get_room(room_id)->get_name(participant_id, buffer, length);
        return HVN_ERROR_NONE;
      },
      [&] {
        // Only inside the caller's buffer: a length of 0 leaves no room to write.
        if (buffer != nullptr && length > 0) buffer[0] = '\0';
      });
}

hvn_error_code halvorn_sound_manager::set_participant_seat(int room_id, int participant_id,
                                                           int seat_index) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    halvorn_room* room = get_room(room_id);
    // The seat is read back after it is set, so listeners get the seat structure as the room
    // stored it, while the log prints only the index requested.
    room->set_participant_seat(participant_id, seat_index);
    const hvn_seat seat = room->get_participant_seat(participant_id);
    event_managers.notify("set_participant_seat_event", [&](hvn_event_manager& m) {
      m.set_participant_seat_event(room_id, participant_id, seat);
    });
    logger().log(HVN_LOG_INFO, "Participant %i in room %i has moved to seat %i", participant_id,
                 room_id, seat_index);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_seat(int room_id, int participant_id,
                                                           hvn_seat* seat) {
  if (seat == nullptr) return HVN_ERROR_DATA_NULL;
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        *seat = get_room(room_id)->get_participant_seat(participant_id);
        return HVN_ERROR_NONE;
      },
      [&] {
        *seat = hvn_seat{0, {0, 0, 0}, {0, 0}};
      });
}

hvn_error_code halvorn_sound_manager::set_participant_position(int room_id, int participant_id,
                                                               hvn_position position,
                                                               hvn_heading heading) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    // Bounds are inclusive: azimuth 180 and elevation -90 pass, 181 or -91 throw. The check runs
    // before get_room, so a bad heading reports HVN_ERROR_INVALID_HEADING even when the room is
    // missing too.
    if (heading.azimuth_heading < -180 || heading.azimuth_heading > 180 ||
        heading.elevation_heading < -90 || heading.elevation_heading > 90) {
      throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_HEADING,
                              "You provided {%i, %i} but your heading must have an azimuth "
                              "between -180 and 180 and an elevation between -90 and 90",
                              heading.azimuth_heading, heading.elevation_heading);
    }
    get_room(room_id)->set_position(participant_id, position, heading);
    event_managers.notify("set_participant_position_event", [&](hvn_event_manager& m) {
      m.set_participant_position_event(room_id, participant_id, position, heading);
    });
    logger().log(HVN_LOG_INFO,
                 "Participant %i in room %i has changed position to {%i, %i, %i} and heading "
                 "{%i, %i}",
                 participant_id, room_id, position.x, position.y, position.z,
                 heading.azimuth_heading, heading.elevation_heading);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_position(int room_id, int participant_id,
                                                               hvn_position* position,
                                                               hvn_heading* heading) {
  if (position == nullptr || heading == nullptr) return HVN_ERROR_DATA_NULL;
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        // Both reads happen under one shared hold, so the room cannot be erased between them.
        halvorn_room* room = get_room(room_id);
        *position = room->get_participant_position(participant_id);
        *heading = room->get_participant_heading(participant_id);
        return HVN_ERROR_NONE;
      },
      [&] {
        *position = hvn_position{0, 0, 0};  // the heading is left as the caller filled it
      });
}

hvn_error_code halvorn_sound_manager::set_participant_state(int room_id, int participant_id,
                                                            hvn_audio_control control,
                                                            int value) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    // The audio control is forwarded as given and also named in the log through
    // hvn_audio_control_to_string.
    get_room(room_id)->set_participant_state(participant_id, control, value);
    event_managers.notify("set_participant_state_event", [&](hvn_event_manager& m) {
      m.set_participant_state_event(room_id, participant_id, control, value);
    });
    logger().log(HVN_LOG_INFO, "Participant %i in room %i set %s to %i", participant_id, room_id,
                 hvn_audio_control_to_string(control), value);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_state(int room_id, int participant_id,
                                                            hvn_audio_control control,
                                                            int* value) {
  if (value == nullptr) return HVN_ERROR_DATA_NULL;
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        *value = get_room(room_id)->get_participant_state(control, participant_id);
        return HVN_ERROR_NONE;
      },
      [&] {
        *value = 0;
      });
}

hvn_error_code halvorn_sound_manager::set_all_participants_state(int room_id,
                                                                 hvn_audio_control control,
                                                                 int value) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    get_room(room_id)->set_all_participants_state(control, value);
    event_managers.notify("set_all_participants_state_event", [&](hvn_event_manager& m) {
      m.set_all_participants_state_event(room_id, control, value);
    });
    logger().log(HVN_LOG_INFO, "Set all participant's %s in room %i to %i",
                 hvn_audio_control_to_string(control), room_id, value);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::get_participant_spherical(int room_id, int listener_id,
                                                                int source_id, int* azimuth,
                                                                int* elevation, int* distance) {
  if (azimuth == nullptr || elevation == nullptr || distance == nullptr)
    return HVN_ERROR_DATA_NULL;
  return with_room_lock<shared_lock>(
      room_lock,
      [&] {
        // The room writes straight into the caller's three pointers. On failure all three are
        // zeroed, whatever was already written.
        get_room(room_id)->get_participant_spherical(listener_id, source_id, azimuth, elevation,
                                                     distance);
        return HVN_ERROR_NONE;
      },
      [&] {
        *azimuth = 0;
        *elevation = 0;
        *distance = 0;
      });
}

// ---- audio ---------------------------------------------------------------------

hvn_error_code halvorn_sound_manager::input_audio(int room_id, int participant_id,
                                                  const void* block, int num_frames,
                                                  halvorn_data_type type) {
  // No event or log line here, unlike the other room calls. The block is passed through unchecked,
  // and a room error comes back only as a halvorn_exception.
  return with_room_lock<shared_lock>(room_lock, [&] {
    get_room(room_id)->input(block, num_frames, participant_id, type);
    return HVN_ERROR_NONE;
  });
}

hvn_error_code halvorn_sound_manager::output_audio(int room_id, int participant_id, void* block,
                                                   halvorn_data_type type) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    // The room's own code is returned as is. Only a thrown halvorn_exception is turned into a
    // code, and no reset touches the block.
    return get_room(room_id)->output(block, participant_id, type);
  });
}

hvn_error_code halvorn_sound_manager::input_audio_short(int room_id, int participant_id,
                                                        const int16_t* block, int num_frames) {
  // Each typed wrapper only tags the element type. The typed pointer converts to the untyped one
  // at the call.
  return input_audio(room_id, participant_id, block, num_frames, HALVORN_DATA_SHORT);
}

hvn_error_code halvorn_sound_manager::input_audio_float(int room_id, int participant_id,
                                                        const float* block, int num_frames) {
  return input_audio(room_id, participant_id, block, num_frames, HALVORN_DATA_FLOAT);
}

hvn_error_code halvorn_sound_manager::input_audio_double(int room_id, int participant_id,
                                                         const double* block, int num_frames) {
  return input_audio(room_id, participant_id, block, num_frames, HALVORN_DATA_DOUBLE);
}

hvn_error_code halvorn_sound_manager::output_audio_short(int room_id, int participant_id,
                                                         int16_t* block) {
  // The frame count is not passed on output; the room decides how much it writes into block.
  return output_audio(room_id, participant_id, block, HALVORN_DATA_SHORT);
}

hvn_error_code halvorn_sound_manager::output_audio_float(int room_id, int participant_id,
                                                         float* block) {
  return output_audio(room_id, participant_id, block, HALVORN_DATA_FLOAT);
}

hvn_error_code halvorn_sound_manager::output_audio_double(int room_id, int participant_id,
                                                          double* block) {
  return output_audio(room_id, participant_id, block, HALVORN_DATA_DOUBLE);
}

hvn_error_code halvorn_sound_manager::flush_audio(int room_id, int participant_id) {
  return with_room_lock<shared_lock>(room_lock, [&] {
    get_room(room_id)->flush(participant_id);
    return HVN_ERROR_NONE;
  });
}

// ---- events and websockets -----------------------------------------------------

hvn_error_code halvorn_sound_manager::add_event_manager(void* event_manager) {
  // Refused with a log line when null.
  if (event_manager == nullptr) {
    logger().log(HVN_LOG_ERROR, "The event manager provided was NULL");
    return HVN_ERROR_DATA_NULL;
  }
  // Runs without room_lock. The pointer is taken to be an hvn_event_manager and cast without any
  // check.
  event_managers.add(static_cast<hvn_event_manager*>(event_manager));
  return HVN_ERROR_NONE;
}

namespace {

// Both websocket entry points log the same message and return HVN_ERROR_INVALID_CONTROL.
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

// Arguments are ignored.
hvn_error_code halvorn_sound_manager::send_custom_websocket_event(int, const char*) {
  return refuse_missing_websocket_server();
}
