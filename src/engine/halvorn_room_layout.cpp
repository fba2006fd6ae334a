/*
 * Builds one room layout from its JSON entry and answers seat and default-state questions for
 * rooms. The constructor stores the entry and name, then logs any missing keys, reads the default
 * states and reads the fields, in that order. The first exception ends the reading, and the
 * constructor logs it and keeps what was read. get_seat maps seat numbers counted from 1 onto the
 * seat list, placing numbers beyond it on higher levels.
 */
#include "engine/halvorn_room_layout.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "engine/halvorn_geometry.h"
#include "engine/halvorn_json_number.h"
#include "engine/halvorn_participant.h"

namespace {

using nlohmann::json;

// False for any value that is not an object, so a malformed parent never throws here.
bool has(const json& value, const char* key) { return value.is_object() && value.contains(key); }

bool has_xyz(const json& value) { return has(value, "x") && has(value, "y") && has(value, "z"); }

hvn_position read_position(const json& value) {
  hvn_position p;
  // at() throws when a coordinate is missing; callers check has_xyz first or rely on the
  // constructor's catch.
  p.x = halvorn_json_to_int(value.at("x"));
  p.y = halvorn_json_to_int(value.at("y"));
  p.z = halvorn_json_to_int(value.at("z"));
  return p;
}

void log_error(const char* message) { hvn_logger::get_logger()->log(HVN_LOG_ERROR, "%s", message); }

// Saturates instead of wrapping: a z of 2,000,000,000 plus 2 levels of a stackDelta of 500,000,000
// gives INT_MAX.
int clamp_to_int(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

halvorn_room_layout::halvorn_room_layout(std::string layout_name, const json& entry) {
  try {
    // The entry and name are stored first, so a layout whose reading fails still keeps its name
    // and raw entry.
    entry_json = entry;
    name = std::move(layout_name);
    init_room_config();
  } catch (const std::exception& e) {
    hvn_logger::get_logger()->log(HVN_LOG_ERROR, "\n Failed to initialize room layout because: %s.",
                                  e.what());
  }
}

halvorn_room_layout::~halvorn_room_layout() = default;

void halvorn_room_layout::init_room_config() {
  // check_presence only logs; a missing key then throws at its at() in read_fields, which the
  // constructor catches.
  check_presence();
  read_default_states();
  read_fields();
}

void halvorn_room_layout::check_presence() const {
  const json& e = entry_json;
  if (!has(e, "id")) log_error("A Room in the Room Configuration file is missing its 'id' property");
  if (!has(e, "desc"))
    log_error("A Room in the Room Configuration file is missing its 'desc' property");
  if (!has(e, "allowParticipantStacking"))
    log_error(
        "A Room in the Room Configuration file is missing its 'allowParticipantStacking' property");
  if (!has(e, "openRoom"))
    log_error("A Room in the Room Configuration file is missing its 'openRoom' property");
  if (!has(e, "centerPoint")) {
    log_error("A Room in the Room Configuration file is missing its 'centerPoint' property");
  } else if (!has_xyz(e.at("centerPoint"))) {
    log_error(
        "A Room in the Room Configuration file is missing its 'x','y','z' for the 'centerPoint' "
        "property");
  }
  if (!has(e, "seats"))
    log_error("A Room in the Room Configuration file is missing its 'seats' property");
}

void halvorn_room_layout::read_default_states() {
  if (!has(entry_json, "defaultStates")) return;
  const json& states = entry_json.at("defaultStates");
  if (states.is_null()) return;
  // A non-object is forced through get so that the library's type error ends the reading.
  if (!states.is_object()) (void)states.get<json::object_t>();  // throws the library's type error
  for (const auto& [key, value] : states.items()) {
    const hvn_audio_control control = hvn_string_to_audio_control(key.c_str());
    // The value is converted before the control is checked, so a bad value throws even under an
    // invalid key.
    const int number = halvorn_json_to_int(value);
    if (control < HVN_CONTROL_STEREO_BYPASS_ENABLE || control > HVN_CONTROL_SIDEBAR_ROOM) {
      hvn_logger::get_logger()->log(
          HVN_LOG_ERROR, "A Room in the Room Configuration file has an invalid default state of %s",
          key.c_str());
      continue;
    }
    defaultStates.emplace(control, number);  // the first name in key order wins
  }
}

void halvorn_room_layout::read_fields() {
  const json& e = entry_json;
  id = halvorn_json_to_int(e.at("id"));
  desc = e.at("desc").get<std::string>();
  centerPoint = read_position(e.at("centerPoint"));
  allowParticipantStacking = e.at("allowParticipantStacking").get<bool>();
  // With stacking allowed, stackDelta stays 0 and is never read. Without stacking, a missing
  // stackDelta is logged and then throws at at().
  if (!allowParticipantStacking) {
    if (!has(e, "stackDelta"))
      log_error("A Room in the Room Configuration file is missing its 'stackDelta' property");
    stackDelta = halvorn_json_to_int(e.at("stackDelta"));
  }
  openRoom = e.at("openRoom").get<bool>();
  // Elements without x, y and z, non-objects included, are logged and skipped, so seat positions
  // close up over them.
  for (const json& element : e.at("seats")) {
    if (!has_xyz(element)) {
      log_error(
          "A Seat in the Room Configuration file does not have all the 'x', 'y', and / or 'z' "
          "properties");
      continue;
    }
    hvn_seat seat;
    // Ids stored in the list are 0-based indexes among the kept seats; get_seat overwrites the id
    // with the 1-based number asked for.
    seat.id = static_cast<int>(seats.size());
    seat.position = read_position(element);
    seat.heading = get_seat_heading(seat.position);
    seats.push_back(seat);
  }
}

hvn_seat halvorn_room_layout::get_seat(int n) const {
  hvn_seat seat{n, {0, 0, 0}, {0, 0}};
  const int count = static_cast<int>(seats.size());
  // n = -1 (a free position) or any layout without seats yields the origin with a zero heading,
  // keeping the requested id.
  if (n <= 0 || count == 0) return seat;  // a layout without seats seats everyone at the origin
  if (n <= count) {
    seat.position = seats[n - 1].position;
    seat.heading = seats[n - 1].heading;
    return seat;
  }
  // With 4 seats, n = 10 takes seats[1] at level 2: z rises by 2 × stackDelta, and the heading is
  // recomputed because z changed. With stacking allowed, the position is the base seat's.
  const hvn_seat& base = seats[(n - 1) % count];
  const int level = (n - 1) / count;
  seat.position = base.position;
  if (!allowParticipantStacking)
    seat.position.z = clamp_to_int(int64_t{seat.position.z} + int64_t{level} * stackDelta);
  seat.heading = get_seat_heading(seat.position);
  return seat;
}

hvn_heading halvorn_room_layout::get_seat_heading(hvn_position position) const {
  return hvn_heading_towards(position, centerPoint);
}

void halvorn_room_layout::check_default_states(halvorn_participant* participant) const {
  // Calls check_state for every entry so that a refusal surfaces before set_state is ever called.
  for (const auto& [control, value] : defaultStates) participant->check_state(control, value);
}

void halvorn_room_layout::apply_default_states(halvorn_participant* participant) const {
  for (const auto& [control, value] : defaultStates) participant->set_state(control, value);
}
