/*
 * Declares an event manager that turns each callback into one text line in a journal that several
 * recorders can share, so a test can check the interleaved order of events across managers. A
 * recorder holds only a reference to its journal, which must outlive it.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "halvorn.h"

// An event manager that appends "<tag>:<event>(<arguments>)" to a journal
// shared with other recorders, so that the order across managers shows.
class event_recorder : public hvn_event_manager {
 public:
  // Shared by reference among recorders; record and take both lock mutex around entries.
  struct journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::string> take();
  };

  event_recorder(std::string tag, journal& shared);

  // Runs inside every event, after it has been recorded.
  std::function<void()> on_event;

  void create_room_event(int room_id) override;
  void destroy_room_event(int room_id) override;
  void add_participant_event(int room_id, int participant_id, const char* name,
                             hvn_participant_configuration configuration) override;
  void remove_participant_event(int room_id, int participant_id) override;
  void set_participant_seat_event(int room_id, int participant_id, hvn_seat seat) override;
  void set_participant_position_event(int room_id, int participant_id, hvn_position position,
                                      hvn_heading heading) override;
  void set_participant_state_event(int room_id, int participant_id, hvn_audio_control control,
                                   int value) override;
  void set_all_participants_state_event(int room_id, hvn_audio_control control,
                                        int value) override;
  void set_room_layout_event(int room_id, int layout_id) override;
  void set_name_event(int room_id, int participant_id, const char* name) override;

 private:
  void record(const std::string& event);

  std::string tag_;
  journal& journal_;
};
