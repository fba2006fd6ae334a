#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tsl/robin_map.h>

#include "halvorn.h"

class halvorn_participant;

// One seat layout of the room configuration document. Built once at library
// construction and only read afterwards; rooms point at it.
class halvorn_room_layout {
 public:
  // Never throws for a faulty entry: the failure is logged and the layout
  // keeps what was read before it.
  halvorn_room_layout(std::string name, const nlohmann::json& entry);
  virtual ~halvorn_room_layout();

  // Reads entry_json into the fields; throws the JSON library's errors.
  void init_room_config();

  // The seat for seat number n (counted from 1), stacked above the seat
  // count; the id of the result is always n.
  hvn_seat get_seat(int n) const;

  // The heading from position toward centerPoint.
  hvn_heading get_seat_heading(hvn_position position) const;

  // Sets every default state on the participant, in the map's order; the
  // first refusal propagates and leaves the rest unapplied.
  void apply_default_states(halvorn_participant* participant) const;
  // Raises the refusal apply_default_states would meet, changing nothing.
  void check_default_states(halvorn_participant* participant) const;

  // A closed layout needs a seat for everyone who joins.
  bool is_closed_without_seats() const { return !openRoom && seats.empty(); }

  // Fields left at these values are those a reading that ended early never
  // got to: such a layout is an open room at the origin.
  int id = 0;
  std::string name;
  std::string desc;
  bool allowParticipantStacking = true;
  int stackDelta = 0;
  bool openRoom = true;
  hvn_position centerPoint{0, 0, 0};
  std::vector<hvn_seat> seats;
  tsl::robin_map<hvn_audio_control, int> defaultStates;
  nlohmann::json entry_json;

 private:
  void check_presence() const;
  void read_default_states();
  void read_fields();
};
