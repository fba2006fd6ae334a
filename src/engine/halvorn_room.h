#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_data_type.h"
#include "engine/halvorn_room_layout.h"
#include "engine/halvorn_rwlock.h"
#include "halvorn.h"

class halvorn_participant;

// One conference: its participants in joining order and the layout in
// force. It seats participants, links every pair as mixer sources of each
// other, keeps every listener's view of every source current, and fans each
// talker's block out to the listeners that may hear it.
//
// Locks, outermost first: the participant list, then the layout. Joining,
// leaving, seating, moving and layout changes hold the list exclusively;
// audio calls and reads hold it shared. Every refusal is a halvorn_exception
// thrown with the locks held.
class halvorn_room {
 public:
  halvorn_room(halvorn_common_object* common, int room_id, halvorn_room_layout* layout);
  // Removes the participants one by one, first to join first.
  ~halvorn_room();
  halvorn_room(const halvorn_room&) = delete;
  halvorn_room& operator=(const halvorn_room&) = delete;

  int get_room_id() const { return room_id; }

  // Structure (list exclusive).
  void add_participant(hvn_participant_configuration configuration, int id, const char* name);
  void remove_participant(int id);
  void set_participant_seat(int id, int seat_index);
  void set_position(int id, hvn_position position, hvn_heading heading);
  // All or nothing: every default state of the new layout is checked against
  // every participant before anything changes.
  void set_room_layout(halvorn_room_layout* new_layout);

  // Controls and names (list shared).
  void set_all_participants_state(hvn_audio_control control, int value);
  void set_participant_state(int id, hvn_audio_control control, int value);
  int get_participant_state(hvn_audio_control control, int id);
  void set_name(int id, const char* name);
  void get_name(int id, char* buffer, int length);

  // Reads (list shared).
  hvn_seat get_participant_seat(int id);
  hvn_position get_participant_position(int id);
  hvn_heading get_participant_heading(int id);
  hvn_participant_configuration get_participant_configuration(int id);
  int get_participant_count();
  int get_room_layout();
  void get_participant_spherical(int listener_id, int source_id, int* azimuth, int* elevation,
                                 int* distance);

  // Audio (list shared).
  void input(const void* data, int num_frames, int id, halvorn_data_type type);
  hvn_error_code output(void* out, int id, halvorn_data_type type);
  void flush(int id);

  // JSON views.
  std::string get_all_participants_state(hvn_audio_control control);
  nlohmann::json get_json();

 private:
  // The caller holds the list lock.
  halvorn_participant* get_participant(int id) const;
  halvorn_participant* find_participant(int id) const;
  bool seat_available(int seat) const;
  int smallest_free_seat() const;
  void update_spherical_position(halvorn_participant* listener, halvorn_participant* source);
  void update_pairs_of(halvorn_participant* participant);
  void refuse_seatless_closed_layout(const halvorn_room_layout* candidate) const;
  void remove_at(size_t index);
  void link_with_everyone(halvorn_participant* newcomer);

  const int room_id;
  halvorn_rwlock participant_lock;  // guards participants and their membership
  halvorn_rwlock layout_lock;       // guards layout
  halvorn_common_object* common;
  std::vector<std::unique_ptr<halvorn_participant>> participants;  // in joining order
  halvorn_room_layout* layout;  // one of the manager's layouts, not owned
};
