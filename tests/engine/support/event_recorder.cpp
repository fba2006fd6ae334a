/*
 * Implements the recorder's handlers by formatting each call and its integer arguments as text and
 * appending it, prefixed with the tag, to the shared journal under its mutex. Every handler goes
 * through record, which then runs the optional on_event hook; take lets a test drain the entries
 * collected so far.
 */
#include "engine/support/event_recorder.h"

#include <utility>

std::vector<std::string> event_recorder::journal::take() {
  std::lock_guard<std::mutex> lock(mutex);
  // Swaps in an empty vector under the lock, so each entry is returned by exactly one take and
  // later records start a fresh list.
  return std::exchange(entries, {});
}

event_recorder::event_recorder(std::string tag, journal& shared)
    : tag_(std::move(tag)), journal_(shared) {}

void event_recorder::record(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(journal_.mutex);
    journal_.entries.push_back(tag_ + ":" + event);
  }
  if (on_event) on_event();
}

namespace {
// Joins values with commas and no spaces: {3, 7} gives "3,7", and an empty list gives an empty
// string.
std::string args(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}
}  // namespace

void event_recorder::create_room_event(int room_id) { record("create_room(" + args({room_id}) + ")"); }
void event_recorder::destroy_room_event(int room_id) {
  record("destroy_room(" + args({room_id}) + ")");
}
// With tag host, room 1 and participant 2 named ann, this records
// host:add_participant(1,2,ann,...) followed by rate, channel count and type as integers.
void event_recorder::add_participant_event(int room_id, int participant_id, const char* name,
                                           hvn_participant_configuration c) {
  record("add_participant(" + args({room_id, participant_id}) + "," + name + "," +
         args({c.input_sampling_rate, c.input_number_channels, c.type}) + ")");
}
void event_recorder::remove_participant_event(int room_id, int participant_id) {
  record("remove_participant(" + args({room_id, participant_id}) + ")");
}
void event_recorder::set_participant_seat_event(int room_id, int participant_id, hvn_seat s) {
  record("set_participant_seat(" + args({room_id, participant_id, s.id}) + ")");
}
void event_recorder::set_participant_position_event(int room_id, int participant_id,
                                                    hvn_position p, hvn_heading h) {
  record("set_participant_position(" +
         args({room_id, participant_id, p.x, p.y, p.z, h.azimuth_heading, h.elevation_heading}) +
         ")");
}
void event_recorder::set_participant_state_event(int room_id, int participant_id,
                                                 hvn_audio_control control, int value) {
  record("set_participant_state(" + args({room_id, participant_id, control, value}) + ")");
}
void event_recorder::set_all_participants_state_event(int room_id, hvn_audio_control control,
                                                      int value) {
  record("set_all_participants_state(" + args({room_id, control, value}) + ")");
}
void event_recorder::set_room_layout_event(int room_id, int layout_id) {
  record("set_room_layout(" + args({room_id, layout_id}) + ")");
}
void event_recorder::set_name_event(int room_id, int participant_id, const char* name) {
  record("set_name(" + args({room_id, participant_id}) + "," + name + ")");
}
