// Default bodies of the event interface: a host overrides the events it needs.
#include "halvorn.h"

hvn_event_manager::~hvn_event_manager() = default;
// Every default below ignores its arguments and returns at once, so a host manager that overrides
// only some events still accepts the others without effect.
void hvn_event_manager::create_room_event(int) {}
void hvn_event_manager::destroy_room_event(int) {}
void hvn_event_manager::add_participant_event(int, int, const char*,
                                              hvn_participant_configuration) {}
void hvn_event_manager::remove_participant_event(int, int) {}
void hvn_event_manager::set_participant_seat_event(int, int, hvn_seat) {}
void hvn_event_manager::set_participant_position_event(int, int, hvn_position, hvn_heading) {}
void hvn_event_manager::set_participant_state_event(int, int, hvn_audio_control, int) {}
void hvn_event_manager::set_all_participants_state_event(int, hvn_audio_control, int) {}
void hvn_event_manager::set_room_layout_event(int, int) {}
void hvn_event_manager::set_name_event(int, int, const char*) {}
