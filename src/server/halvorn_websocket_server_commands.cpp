// The command protocol: one JSON request in, one JSON reply out, served
// through the public C interface on the server's handle. One table from
// command name to handler; one wrapper turns every failure into the reply.
#include <cmath>
#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "foundation/halvorn_json_depth.h"
#include "server/halvorn_websocket_server.h"

namespace {

using json = nlohmann::json;

hvn_logger& logger() { return *hvn_logger::get_logger(); }

// The failure path's own description, for failures that are not the JSON
// library's.
struct refusal {
  hvn_error_code code;
  // An empty description makes the reply use hvn_error_code_to_string(code), as id refusals do.
  std::string description;
};

// Low 32 bits of an integer, a fraction truncated toward zero, booleans as
// 1 and 0; any other type is the library's type error. A fraction whose
// truncation does not fit is refused rather than cast.
int to_int(const json& value) {
  // Examples: 4294967297 keeps its low 32 bits and gives 1; 4294967295 gives -1; -1.7 truncates to
  // -1; 3e9 as a float is refused with out_of_range 406; true gives 1; a string or null reaches
  // get<int> and throws.
  switch (value.type()) {
    case json::value_t::number_integer:
      return static_cast<int>(static_cast<uint32_t>(value.get<int64_t>()));
    case json::value_t::number_unsigned:
      return static_cast<int>(static_cast<uint32_t>(value.get<uint64_t>()));
    case json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      // The negated comparison also refuses NaN, because every comparison with NaN is false.
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) {
        throw json::out_of_range::create(
            406, "number " + value.dump() + " does not fit a 32-bit integer", &value);
      }
      return static_cast<int>(d);
    }
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      return value.get<int>();  // throws type error 302
  }
}

// Whether a number's 32-bit conversion would keep its value (a fraction
// truncated toward zero).
bool fits_int(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer: {
      // Unlike to_int, the signed range is checked on the full 64-bit value, so 4294967297 is
      // reported as not fitting instead of becoming 1.
      const int64_t v = value.get<int64_t>();
      return v >= INT_MIN && v <= INT_MAX;
    }
    case json::value_t::number_unsigned:
      return value.get<uint64_t>() <= static_cast<uint64_t>(INT_MAX);
    case json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      return d >= -2147483648.0 && d <= 2147483647.0;
    }
    default:
      // Non-numbers pass here so that they are rejected by to_int as a library type error, not as
      // an id refusal.
      return true;  // not a number: converted or refused by to_int
  }
}

// What an id beyond the range of an int is refused as: the engine's code for
// an id of that kind that names nothing.
hvn_error_code bad_id_code(std::string_view key) {
  // Example: {"room_id": 4294967296} is refused with HVN_ERROR_INVALID_ROOM_ID and an empty
  // description, so the reply text comes from hvn_error_code_to_string.
  if (key == "room_id") return HVN_ERROR_INVALID_ROOM_ID;
  if (key == "seat_id" || key == "layout_id") return HVN_ERROR_INVALID_VALUE;
  return HVN_ERROR_INVALID_PARTICIPANT_ID;  // participant_id, listener_id, source_id
}

// One is built per request in parse_incoming_message. Handlers read the request through it and
// write reply members, which reach the client only when the handler returns HVN_ERROR_NONE.
// control and value are decoded before dispatch for every command, so a wrong type in either fails
// even commands that ignore them.
struct command_context {
  hvn_websocket_server& server;
  hvn_handle handle;
  json& request;
  json& members;  // reply members on success
  hvn_audio_control control;
  int value;

  // The adding member access, then the library's conversions.
  int field(const char* key) { return to_int(request[key]); }
  // The same for an id of the C interface: a number beyond an int is
  // refused, never cut to 32 bits, where it would name another room or
  // participant.
  int id(const char* key) {
    // request is non-const, so an absent key is inserted as null. fits_int passes it and to_int
    // then throws the type error, and the inserted null shows up in the echoed Request.
    const json& value = request[key];
    if (!fits_int(value)) {
      logger().log(HVN_LOG_WARNING, "A websocket request's %s %s is not a valid id", key,
                   value.dump().c_str());
      throw refusal{bad_id_code(key), ""};
    }
    return to_int(value);
  }
  // An absent or non-string member throws the library's type error, which is reported as
  // HVN_ERROR_INVALID_VALUE.
  std::string text(const char* key) { return request[key].get<std::string>(); }
};

using command = hvn_error_code (*)(command_context&);

// Demo participants have negative integer ids of the C interface's int, so a
// client cannot touch the host's own participants through the demo commands.
void demo_check(command_context& c) {
  // Each demo handler calls this before reading any other field. Example: -3 passes; 3, -3.0 and
  // "-3" are refused with this description.
  const json& id = c.request["participant_id"];
  const bool negative_integer = id.is_number_integer() && !id.is_number_unsigned() &&
                                id.get<int64_t>() < 0 && id.get<int64_t>() >= INT_MIN;
  if (!negative_integer) {
    throw refusal{HVN_ERROR_INVALID_PARTICIPANT_ID,
                  "You must use a negative integer as your demo participant ID"};
  }
}

// Key names are the prefix plus a suffix: "new_seat_" gives new_seat_id, new_seat_x and so on up
// to new_seat_elevation_heading.
void put_seat(json& members, const char* prefix, const hvn_seat& seat) {
  const std::string p = prefix;
  members[p + "id"] = seat.id;
  members[p + "x"] = seat.position.x;
  members[p + "y"] = seat.position.y;
  members[p + "z"] = seat.position.z;
  members[p + "azimuth_heading"] = seat.heading.azimuth_heading;
  members[p + "elevation_heading"] = seat.heading.elevation_heading;
}

const std::unordered_map<std::string_view, command>& commands() {
  // Built once, on first use, as a function-local static; the string_view keys refer to string
  // literals, so they stay valid for the whole run.
  static const std::unordered_map<std::string_view, command> table = {
      {"custom_event", [](command_context&) { return HVN_ERROR_NONE; }},
      {"get_version",
       [](command_context& c) {
         c.members["version"] = hvn_get_version();
         return HVN_ERROR_NONE;
       }},
      {"get_library_configuration",
       [](command_context& c) {
         const hvn_library_configuration l = hvn_get_library_configuration(c.handle);
         c.members["interleaved"] = l.interleaved;
         c.members["output_number_channels"] = l.output_number_channels;
         c.members["output_number_frames"] = l.output_number_frames;
         c.members["output_sampling_rate"] = l.output_sampling_rate;
         c.members["spatial_quality"] = l.spatial_quality;
         return HVN_ERROR_NONE;
       }},
      {"get_json_all_room_layouts",
       [](command_context& c) {
         const char* layouts = hvn_get_json_all_room_layouts(c.handle);
         // A null from the library becomes an empty string instead of a json string built from a
         // null pointer.
         c.members["room_layouts"] = layouts == nullptr ? "" : layouts;
         return HVN_ERROR_NONE;
       }},
      {"get_room_layout",
       [](command_context& c) {
         const int room_id = c.id("room_id");
         int layout_id = 0;
         const hvn_error_code r = hvn_get_room_layout(c.handle, room_id, &layout_id);
         // Written even on failure; parse_incoming_message drops members unless the code is
         // HVN_ERROR_NONE, so the 0 never reaches a client then.
         c.members["layout_id"] = layout_id;
         return r;
       }},
      {"add_demo_participant",
       [](command_context& c) {
         demo_check(c);
         const std::string name = c.text("demo_name");
         const int rate = c.field("sampling_rate");
         const int channels = c.field("number_channels");
         // demo_check has already vetted participant_id, so here id() only converts it.
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         // The engine's own notification reaches the registered server: no
         // second event from here.
         return hvn_add_participant(c.handle, room_id, participant_id, name.c_str(),
                                    {rate, channels, HVN_PARTICIPANT_SOURCE_ONLY});
       }},
      {"remove_demo_participant",
       [](command_context& c) {
         demo_check(c);
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         return hvn_remove_participant(c.handle, room_id, participant_id);
       }},
      {"play_audio_file",
       [](command_context& c) {
         demo_check(c);
         const std::string path = c.text("file_path");
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         std::string description;
         // play_demo_track fills description only when the feeders refuse another track.
         const hvn_error_code r = c.server.play_demo_track(room_id, participant_id, path,
                                                           &description);
         // Throwing carries that text into Error Description; every other failure returns its code
         // and gets the library's description.
         if (!description.empty()) throw refusal{r, description};
         return r;
       }},
      {"stop_audio_file",
       [](command_context& c) {
         demo_check(c);
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         // The participant's queued audio is flushed even when no track is playing for it.
         return c.server.stop_demo_tracks(room_id, participant_id);
       }},
      {"get_room_count",
       [](command_context& c) {
         int count = 0;
         const hvn_error_code r = hvn_get_room_count(c.handle, &count);
         c.members["room_count"] = count;
         return r;
       }},
      {"get_participant_count",
       [](command_context& c) {
         const int room_id = c.id("room_id");
         int count = 0;
         const hvn_error_code r = hvn_get_participant_count(c.handle, room_id, &count);
         c.members["participant_count"] = count;
         return r;
       }},
      {"get_participant_position",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         hvn_position p{};
         hvn_heading h{};
         const hvn_error_code r =
             hvn_get_participant_position(c.handle, room_id, participant_id, &p, &h);
         c.members["x"] = p.x;
         c.members["y"] = p.y;
         c.members["z"] = p.z;
         c.members["azimuth_heading"] = h.azimuth_heading;
         c.members["elevation_heading"] = h.elevation_heading;
         return r;
       }},
      {"set_participant_position",
       [](command_context& c) {
         hvn_heading h{};
         hvn_position p{};
         // Heading and coordinates go through field, so a fraction is truncated before it reaches
         // the engine: x 1.9 becomes 1.
         h.azimuth_heading = c.field("azimuth_heading");
         h.elevation_heading = c.field("elevation_heading");
         p.x = c.field("x");
         p.y = c.field("y");
         p.z = c.field("z");
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         return hvn_set_participant_position(c.handle, room_id, participant_id, p, h);
       }},
      {"set_participant_seat",
       [](command_context& c) {
         const int seat_id = c.id("seat_id");
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         const hvn_error_code r =
             hvn_set_participant_seat(c.handle, room_id, participant_id, seat_id);
         // When the move fails, the seat lookup is skipped and the reply carries only the error.
         if (r != HVN_ERROR_NONE) return r;
         hvn_seat seat{};
         // The participant may have gone in between: the move still stands,
         // only the seat members are left out.
         if (hvn_get_participant_seat(c.handle, room_id, participant_id, &seat) ==
             HVN_ERROR_NONE) {
           put_seat(c.members, "new_seat_", seat);
         }
         return r;
       }},
      {"get_participant_seat",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         hvn_seat seat{};
         const hvn_error_code r = hvn_get_participant_seat(c.handle, room_id, participant_id, &seat);
         // put_seat runs even when r fails; the zeroed seat is then discarded with the other
         // members.
         put_seat(c.members, "seat_", seat);
         return r;
       }},
      {"set_room_layout",
       [](command_context& c) {
         const int layout_id = c.id("layout_id");
         const int room_id = c.id("room_id");
         return hvn_set_room_layout(c.handle, room_id, layout_id);
       }},
      {"get_participant_name",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         // Because of the terminator forced below, the reply holds at most 199 bytes of the name.
         char buffer[200] = {};
         const hvn_error_code r = hvn_get_participant_name(c.handle, room_id, participant_id,
                                                           buffer, sizeof buffer);
         // The terminator is forced so that std::string stops inside the buffer, whatever the
         // engine wrote.
         buffer[sizeof buffer - 1] = '\0';
         c.members["name"] = std::string(buffer);
         return r;
       }},
      {"set_participant_name",
       [](command_context& c) {
         const std::string name = c.text("participant_name");
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         return hvn_set_participant_name(c.handle, room_id, participant_id, name.c_str());
       }},
      {"get_participant_configuration",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         hvn_participant_configuration config{};
         const hvn_error_code r =
             hvn_get_participant_configuration(c.handle, room_id, participant_id, &config);
         c.members["input_number_channels"] = config.input_number_channels;
         c.members["input_sampling_rate"] = config.input_sampling_rate;
         c.members["type"] = config.type;
         return r;
       }},
      {"set_all_participants_state",
       [](command_context& c) {
         const int room_id = c.id("room_id");
         // c.control and c.value come from control_to_edit and value; when either is absent, the
         // defaults of control_of and value_of are used.
         return hvn_set_all_participants_state(c.handle, room_id, c.control, c.value);
       }},
      {"get_participant_state",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         int value = 0;
         const hvn_error_code r =
             hvn_get_participant_state(c.handle, room_id, participant_id, c.control, &value);
         c.members["value"] = value;
         return r;
       }},
      {"set_participant_state",
       [](command_context& c) {
         const int participant_id = c.id("participant_id");
         const int room_id = c.id("room_id");
         return hvn_set_participant_state(c.handle, room_id, participant_id, c.control, c.value);
       }},
      {"get_participant_spherical",
       [](command_context& c) {
         const int source_id = c.id("source_id");
         const int listener_id = c.id("listener_id");
         const int room_id = c.id("room_id");
         int azimuth = 0;
         int elevation = 0;
         int distance = 0;
         // The engine call takes the listener before the source, the reverse of the order in which
         // they are read.
         const hvn_error_code r = hvn_get_participant_spherical(
             c.handle, room_id, listener_id, source_id, &azimuth, &elevation, &distance);
         c.members["azimuth"] = azimuth;
         c.members["elevation"] = elevation;
         c.members["distance"] = distance;
         return r;
       }},
  };
  return table;
}

// On success, the replies to these commands, and to custom_event, go to every client instead of
// only the sender.
bool replies_to_all(std::string_view name) {
  return name == "set_participant_position" || name == "set_participant_seat" ||
         name == "set_room_layout" || name == "set_participant_name" ||
         name == "set_all_participants_state" || name == "set_participant_state";
}

// "control_to_edit": an integer is the control number, a string a control
// name; absent gives 15; any other type is a type error.
hvn_audio_control control_of(const json& request) {
  const auto found = request.find("control_to_edit");
  // An absent member gives control 15 as a plain cast, with no name lookup.
  if (found == request.end()) return static_cast<hvn_audio_control>(15);
  // Only integers take this path; a float such as 2.0 falls through to get<std::string> and fails
  // with type error 302.
  if (found->is_number_integer()) return static_cast<hvn_audio_control>(to_int(*found));
  const std::string name = found->get<std::string>();  // throws type error 302
  return hvn_string_to_audio_control(name.c_str());
}

// "value": an integer or a boolean, or a value name; absent gives -10000.
int value_of(const json& request) {
  const auto found = request.find("value");
  // Absent gives -10000 to every handler that reads c.value.
  if (found == request.end()) return -10000;
  // Booleans become 1 and 0 through to_int; a float is not accepted here and fails as a type error
  // on the next line.
  if (found->is_number_integer() || found->is_boolean()) return to_int(*found);
  const std::string text = found->get<std::string>();  // throws type error 302
  return hvn_string_to_participant_value(text.c_str());
}

}  // namespace

// Failures inside never escape: every exception from parsing or from a handler becomes an ERROR
// reply with a code and a description. *to_all is set true only on a successful broadcast command,
// set false on any error, and otherwise left as the caller had it.
std::string hvn_websocket_server::parse_incoming_message(std::string text, bool* to_all) {
  // Stays null when parsing fails, so the reply's Request member is null then.
  json request;  // null until the text parses
  json members = json::object();
  // An unknown Command reaches no handler and keeps this code, so the reply is an ERROR with the
  // library's text for HVN_ERROR_INVALID_VALUE.
  hvn_error_code code = HVN_ERROR_INVALID_VALUE;
  std::string description;
  try {
    // A text that does not parse throws here and leaves request null.
    request = halvorn::parse_json_with_depth_limit<json>(text);
    // A missing or non-string Command is a type error, reported as HVN_ERROR_INVALID_VALUE.
    const std::string name = request["Command"].get<std::string>();
    // control_of and value_of run here for every command, before the name is looked up.
    command_context context{*this, handle, request, members, control_of(request),
                            value_of(request)};
    const auto found = commands().find(name);
    if (found != commands().end()) {
      code = found->second(context);
      if (code == HVN_ERROR_NONE && (name == "custom_event" || replies_to_all(name))) {
        *to_all = true;
      }
    }
  } catch (const refusal& r) {
    // refusal is caught first, so its own code survives instead of becoming
    // HVN_ERROR_INVALID_VALUE.
    code = r.code;
    description = r.description;
  } catch (const nlohmann::detail::exception& e) {
    // The library's exceptions derive from std::exception, so this catch must come before the next
    // one to keep their message without its prefix.
    logger().log(HVN_LOG_ERROR, "JSON library exception: %s", e.what());
    code = HVN_ERROR_INVALID_VALUE;
    description = e.what();
  } catch (const std::exception& e) {
    logger().log(HVN_LOG_ERROR, "The websocket server could not serve a request: %s", e.what());
    code = HVN_ERROR_INVALID_VALUE;
    description = std::string("The server could not serve the request: ") + e.what();
  } catch (...) {
    logger().log(HVN_LOG_ERROR, "The websocket server could not serve a request");
    code = HVN_ERROR_INVALID_VALUE;
    description = "The server could not serve the request";
  }

  json reply = json::object();
  if (code == HVN_ERROR_NONE) {
    // The members become the reply itself, so Status and Request sit beside the command's own
    // members.
    reply = std::move(members);
    reply["Status"] = "OK";
  } else {
    *to_all = false;
    reply["Status"] = "ERROR";
    reply["Error Code"] = static_cast<int>(code);
    reply["Error Description"] =
        description.empty() ? std::string(hvn_error_code_to_string(code)) : description;
  }
  // Echoes the parsed request under Request, including any null members that absent-key lookups
  // inserted.
  reply["Request"] = std::move(request);
  // Parse error texts quote the offending bytes and names may hold any
  // bytes: invalid UTF-8 is replaced, never a reason to fail.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}
