// Event broadcasts: every change reaches every client as one compact JSON
// object, keys in ascending order.
#include <nlohmann/json.hpp>

#include "server/halvorn_websocket_server.h"

namespace {

using json = nlohmann::json;

// Text from outside (names, custom messages) may hold any bytes: invalid
// UTF-8 is replaced rather than ending the change that raised the event.
std::string serialise(const json& event) {
  // Indent -1 gives the compact form, and ensure_ascii false keeps non-ASCII UTF-8 as raw bytes.
  // The replace handler substitutes U+FFFD for each invalid sequence where dump would otherwise
  // throw. Keys come out sorted because nlohmann::json keeps objects in a std::map, so "Event"
  // (capital E) sorts ahead of every lowercase key.
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Building a std::string from a null pointer is undefined, so a null name or message is sent as
// the empty string.
std::string text_of(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace

// Every event method returns at once while the server is not running. Nothing is serialised and
// nothing is kept for later.
void hvn_websocket_server::create_room_event(int room_id) {
  if (!is_running()) return;
  broadcast_message(serialise({{"Event", "create_room"}, {"room_id", room_id}}));
}

void hvn_websocket_server::destroy_room_event(int room_id) {
  if (!is_running()) return;
  broadcast_message(serialise({{"Event", "destroy_room"}, {"room_id", room_id}}));
}

void hvn_websocket_server::add_participant_event(int room_id, int participant_id,
                                                 const char* name,
                                                 hvn_participant_configuration configuration) {
  if (!is_running()) return;
  // Failed reads leave the failure values: an all-zero seat, 0 per control.
  hvn_seat seat{};
  // The seat and heading are read back from the library rather than passed in, so the event shows
  // the seat as the library holds it at this moment.
  hvn_get_participant_seat(handle, room_id, participant_id, &seat);
  json event = {{"Event", "add_participant"},
                {"azimuth_heading", seat.heading.azimuth_heading},
                {"elevation_heading", seat.heading.elevation_heading},
                {"input_number_channels", configuration.input_number_channels},
                {"input_sampling_rate", configuration.input_sampling_rate},
                {"participant_id", participant_id},
                {"participant_name", text_of(name)},
                {"room_id", room_id},
                {"seat_id", seat.id},
                {"seat_x", seat.position.x},
                {"seat_y", seat.position.y},
                {"seat_z", seat.position.z},
                {"type", configuration.type}};
  // Each integer from HVN_CONTROL_STEREO_BYPASS_ENABLE to HVN_CONTROL_SIDEBAR_ROOM inclusive is
  // taken as a control. Each adds one top-level key, named by hvn_audio_control_to_string, beside
  // the fixed keys. Two controls with the same name would leave only the later value.
  for (int control = HVN_CONTROL_STEREO_BYPASS_ENABLE; control <= HVN_CONTROL_SIDEBAR_ROOM;
       ++control) {
    // Reset for every control so that a failed read sends 0, not the value of the control read
    // before it.
    int value = 0;
    const auto c = static_cast<hvn_audio_control>(control);
    hvn_get_participant_state(handle, room_id, participant_id, c, &value);
    event[hvn_audio_control_to_string(c)] = value;
  }
  broadcast_message(serialise(event));
}

void hvn_websocket_server::remove_participant_event(int room_id, int participant_id) {
  if (!is_running()) return;
  broadcast_message(serialise({{"Event", "remove_participant"},
                               {"participant_id", participant_id},
                               {"room_id", room_id}}));
}

void hvn_websocket_server::set_participant_seat_event(int room_id, int participant_id,
                                                      hvn_seat seat) {
  if (!is_running()) return;
  // This change goes out as "move_participant_event", with the seat under "seat" and coordinates
  // under "x", "y" and "z", unlike add_participant's "seat_id" and "seat_x" keys.
  broadcast_message(serialise({{"Event", "move_participant_event"},
                               {"azimuth_heading", seat.heading.azimuth_heading},
                               {"elevation_heading", seat.heading.elevation_heading},
                               {"participant_id", participant_id},
                               {"room_id", room_id},
                               {"seat", seat.id},
                               {"x", seat.position.x},
                               {"y", seat.position.y},
                               {"z", seat.position.z}}));
}

void hvn_websocket_server::set_participant_position_event(int room_id, int participant_id,
                                                          hvn_position position,
                                                          hvn_heading heading) {
  if (!is_running()) return;
  // Position and heading are sent as the caller passed them; no seat is included and nothing is
  // read back from the library.
  broadcast_message(serialise({{"Event", "set_participant_position"},
                               {"azimuth_heading", heading.azimuth_heading},
                               {"elevation_heading", heading.elevation_heading},
                               {"participant_id", participant_id},
                               {"room_id", room_id},
                               {"x", position.x},
                               {"y", position.y},
                               {"z", position.z}}));
}

void hvn_websocket_server::set_participant_state_event(int room_id, int participant_id,
                                                       hvn_audio_control control, int value) {
  if (!is_running()) return;
  // The control goes out by its string name, the same name add_participant uses as a key.
  broadcast_message(serialise({{"Event", "set_participant_state"},
                               {"control_to_edit", hvn_audio_control_to_string(control)},
                               {"participant_id", participant_id},
                               {"room_id", room_id},
                               {"value", value}}));
}

void hvn_websocket_server::set_all_participants_state_event(int room_id,
                                                            hvn_audio_control control,
                                                            int value) {
  if (!is_running()) return;
  // One event covers the whole room, so it carries no participant_id.
  broadcast_message(serialise({{"Event", "set_all_participants_state"},
                               {"control_to_edit", hvn_audio_control_to_string(control)},
                               {"room_id", room_id},
                               {"value", value}}));
}

void hvn_websocket_server::set_room_layout_event(int room_id, int layout_id) {
  if (!is_running()) return;
  // The layout id goes out under the key "room_config_id".
  broadcast_message(serialise(
      {{"Event", "set_room_layout"}, {"room_config_id", layout_id}, {"room_id", room_id}}));
}

void hvn_websocket_server::set_name_event(int room_id, int participant_id, const char* name) {
  if (!is_running()) return;
  broadcast_message(serialise({{"Event", "set_name"},
                               {"name", text_of(name)},
                               {"participant_id", participant_id},
                               {"room_id", room_id}}));
}

void hvn_websocket_server::custom_event(int room_id, const char* message) {
  if (!is_running()) return;
  // The message is sent as one JSON string, not parsed, so a message that itself holds JSON
  // arrives escaped inside it.
  broadcast_message(serialise(
      {{"Event", "custom_event"}, {"message", text_of(message)}, {"room_id", room_id}}));
}
