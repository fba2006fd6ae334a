/*
 * Runs one conference: a vector of owned participants in joining order and a pointer to the layout
 * in force. Joining checks the layout, seats the newcomer and applies the layout's default states,
 * then makes each pair sources of each other. Seating, moving and layout changes end by
 * recomputing azimuth, elevation and distance for the affected pairs and storing them in each
 * listener's mixer; the spherical read returns those stored values. Every public method takes the
 * list lock before the layout lock, and the private helpers expect the list lock to be held
 * already.
 */
#include "engine/halvorn_room.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <shared_mutex>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_participant.h"
#include "engine/halvorn_participant_geometry.h"
#include "spatial/halvorn_mixer.h"

namespace {

using exclusive_lock = std::unique_lock<halvorn_rwlock>;
using shared_lock = std::shared_lock<halvorn_rwlock>;

}  // namespace

halvorn_room::halvorn_room(halvorn_common_object* common_object, int id,
                           halvorn_room_layout* room_layout)
    : room_id(id), common(common_object), layout(room_layout) {
  // A capacity hint: a larger room still grows the vector, but the first 200 joins never
  // reallocate it.
  participants.reserve(200);
}

halvorn_room::~halvorn_room() {
  while (!participants.empty()) remove_at(0);
}

// ---- lookups (the caller holds the list lock) ------------------------------------

halvorn_participant* halvorn_room::find_participant(int id) const {
  // A linear scan that returns the first participant with the id; add_participant refuses
  // duplicates, so there is at most one.
  for (const auto& p : participants)
    if (p->get_id() == id) return p.get();
  return nullptr;
}

halvorn_participant* halvorn_room::get_participant(int id) const {
  halvorn_participant* p = find_participant(id);
  if (p == nullptr)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_PARTICIPANT_ID,
                            "The participant id %i is not in room %i", id, room_id);
  return p;
}

bool halvorn_room::seat_available(int seat) const {
  // Negative ids mark a free position set by set_position (-1), so such participants never occupy
  // a seat number.
  if (seat < 0) return true;
  for (const auto& p : participants)
    if (p->get_flags().get_seat().id == seat) return false;
  return true;
}

// Counts up from 1: with seats 1, 2 and 4 taken the result is 3. Numbers above the layout's seat
// count are valid, because get_seat stacks them over the real seats.
int halvorn_room::smallest_free_seat() const {
  int n = 1;
  while (!seat_available(n)) ++n;
  return n;
}

void halvorn_room::refuse_seatless_closed_layout(const halvorn_room_layout* candidate) const {
  if (candidate->is_closed_without_seats())
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                            "Room layout %i is not an open room and has no seats, so it cannot "
                            "seat the participants of room %i",
                            candidate->id, room_id);
}

// ---- directions ----------------------------------------------------------------

void halvorn_room::update_spherical_position(halvorn_participant* listener,
                                             halvorn_participant* source) {
  // A participant is never its own source, and a source-only listener keeps no view of anyone, so
  // both cases write nothing to a mixer.
  if (listener->get_id() == source->get_id() || listener->is_source_only()) return;
  int azimuth = 0;
  int elevation = 0;
  int distance = 0;
  cartesian_to_spherical(source, listener, &azimuth, &elevation, &distance);
  hvn_mixer* mixer = listener->get_mixer();
  mixer->set_source_azimuth(source->get_id(), azimuth);
  mixer->set_source_elevation(source->get_id(), elevation);
  mixer->set_source_distance(source->get_id(), distance);
}

// Both directions for every member; the pair of the participant with itself is skipped inside
// update_spherical_position.
void halvorn_room::update_pairs_of(halvorn_participant* participant) {
  for (const auto& q : participants) {
    update_spherical_position(participant, q.get());
    update_spherical_position(q.get(), participant);
  }
}

void halvorn_room::link_with_everyone(halvorn_participant* newcomer) {
  // Each existing member gets the newcomer as a source using the newcomer's input channel count
  // and stream, and the newcomer gets each member the same way. Views are then computed both ways
  // from the seats already set.
  const int channels = newcomer->get_configuration().input_number_channels;
  for (const auto& q : participants) {
    if (q.get() == newcomer) continue;
    q->add_source(newcomer->get_id(), channels, newcomer->get_stream());
    newcomer->add_source(q->get_id(), q->get_configuration().input_number_channels,
                         q->get_stream());
    update_spherical_position(newcomer, q.get());
    update_spherical_position(q.get(), newcomer);
  }
}

// ---- structure -----------------------------------------------------------------

void halvorn_room::add_participant(hvn_participant_configuration configuration, int id,
                                   const char* name) {
  // The duplicate check and the push happen under one exclusive hold, so two joins with the same
  // id cannot both get through.
  exclusive_lock list(participant_lock);
  if (find_participant(id) != nullptr)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_PARTICIPANT_ID,
                            "The participant id %i already exists in room %i", id, room_id);
  auto participant = std::make_unique<halvorn_participant>(common, id, name, configuration);
  shared_lock layout_read(layout_lock);
  // This refusal comes before the push, so a refused join leaves the list unchanged.
  refuse_seatless_closed_layout(layout);
  halvorn_participant* newcomer = participant.get();
  participants.push_back(std::move(participant));
  // In an open room no seat is assigned here; the newcomer keeps whatever seat its flags started
  // with until set_position moves it.
  if (!layout->openRoom) {
    newcomer->get_flags().set_seat(layout->get_seat(smallest_free_seat()));
    try {
      layout->apply_default_states(newcomer);
    } catch (...) {
      // Not linked yet: withdrawing it leaves the room as it was, and the
      // same id can join again.
      participants.pop_back();
      throw;
    }
  }
  // Linking happens last, so the first views other members get are computed from the seat and
  // default states just set.
  link_with_everyone(newcomer);
}

void halvorn_room::remove_at(size_t index) {
  // The id is read before erase, because erase destroys the participant through its unique_ptr.
  const int id = participants[index]->get_id();
  participants.erase(participants.begin() + static_cast<std::ptrdiff_t>(index));
  for (const auto& q : participants) q->remove_source(id);
}

void halvorn_room::remove_participant(int id) {
  exclusive_lock list(participant_lock);
  for (size_t i = 0; i < participants.size(); ++i) {
    if (participants[i]->get_id() == id) {
      remove_at(i);
      return;
    }
  }
  // Called only for its refusal: the id was not found, so this throws the invalid-participant
  // error.
  get_participant(id);  // refuses
}

void halvorn_room::set_participant_seat(int id, int seat_index) {
  exclusive_lock list(participant_lock);
  shared_lock layout_read(layout_lock);
  // With an empty seat list, count is 0 and every index fails the range check, so the modulo and
  // step below never see 0.
  const int count = static_cast<int>(layout->seats.size());
  if (seat_index < 1 || seat_index > count)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                            "seat index %d does not exist in room layout %i.", seat_index,
                            layout->id);
  halvorn_participant* participant = get_participant(id);
  const int held = participant->get_flags().get_seat().id;
  // Seat ids above count are stacked copies: with count 4, a held id of 6 gives (5 % 4) + 1 = 2,
  // so asking for seat 2 changes nothing. A held id of -1 skips this test.
  if (held >= 1 && (held - 1) % count + 1 == seat_index) return;  // already there, at some level
  int n = seat_index;
  while (!seat_available(n)) n += count;
  participant->get_flags().set_seat(layout->get_seat(n));
  update_pairs_of(participant);
}

void halvorn_room::set_position(int id, hvn_position position, hvn_heading heading) {
  exclusive_lock list(participant_lock);
  shared_lock layout_read(layout_lock);
  if (!layout->openRoom)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_CONTROL,
                            "You can only use set_position for an open room. Change room %i to an "
                            "open room layout to use set_position",
                            room_id);
  halvorn_participant* participant = get_participant(id);
  // Id -1 marks a free position: seat_available ignores it, and set_room_layout replaces it with
  // the smallest free seat.
  participant->get_flags().set_seat(hvn_seat{-1, position, heading});
  update_pairs_of(participant);
}

void halvorn_room::set_room_layout(halvorn_room_layout* new_layout) {
  exclusive_lock list(participant_lock);
  exclusive_lock layout_write(layout_lock);
  // Layouts are compared by id, so a different object with the same id is treated as the layout
  // already in force.
  if (new_layout->id == layout->id) return;
  // Every check before the first change: a refusal leaves the room as it was.
  refuse_seatless_closed_layout(new_layout);
  // check_default_states raises any refusal apply_default_states would meet. Running it for every
  // participant first keeps a refused layout from leaving some participants changed.
  for (const auto& p : participants) new_layout->check_default_states(p.get());

  layout = new_layout;
  for (const auto& p : participants) {
    new_layout->apply_default_states(p.get());
    // Seat numbers carry over into the new layout's geometry; only free positions (-1) get a
    // number, taken from seats that are free at that moment.
    int n = p->get_flags().get_seat().id;
    if (n == -1) n = smallest_free_seat();
    p->get_flags().set_seat(new_layout->get_seat(n));
  }
  // Every ordered pair is recomputed, which is n² mixer updates for n participants, because every
  // position may have moved.
  for (const auto& listener : participants)
    for (const auto& source : participants) update_spherical_position(listener.get(), source.get());
}

// ---- controls and names ----------------------------------------------------------

void halvorn_room::set_all_participants_state(hvn_audio_control control, int value) {
  shared_lock list(participant_lock);
  for (const auto& p : participants) p->set_state(control, value);
}

void halvorn_room::set_participant_state(int id, hvn_audio_control control, int value) {
  shared_lock list(participant_lock);
  get_participant(id)->set_state(control, value);
}

int halvorn_room::get_participant_state(hvn_audio_control control, int id) {
  shared_lock list(participant_lock);
  return get_participant(id)->get_flags().get_state(control);
}

void halvorn_room::set_name(int id, const char* name) {
  shared_lock list(participant_lock);
  get_participant(id)->get_flags().set_name(name);
}

void halvorn_room::get_name(int id, char* buffer, int length) {
  shared_lock list(participant_lock);
  get_participant(id)->get_flags().get_name(buffer, length);
}

// ---- reads ---------------------------------------------------------------------

hvn_seat halvorn_room::get_participant_seat(int id) {
  shared_lock list(participant_lock);
  return get_participant(id)->get_flags().get_seat();
}

// get_participant_seat takes and releases the shared lock itself, so the position is copied out of
// a seat read under the lock.
hvn_position halvorn_room::get_participant_position(int id) {
  return get_participant_seat(id).position;
}

hvn_heading halvorn_room::get_participant_heading(int id) {
  return get_participant_seat(id).heading;
}

hvn_participant_configuration halvorn_room::get_participant_configuration(int id) {
  shared_lock list(participant_lock);
  return get_participant(id)->get_configuration();
}

int halvorn_room::get_participant_count() {
  shared_lock list(participant_lock);
  return static_cast<int>(participants.size());
}

int halvorn_room::get_room_layout() {
  shared_lock layout_read(layout_lock);
  return layout->id;
}

void halvorn_room::get_participant_spherical(int listener_id, int source_id, int* azimuth,
                                             int* elevation, int* distance) {
  shared_lock list(participant_lock);
  halvorn_participant* listener = get_participant(listener_id);
  // Called only to refuse an unknown source id before the mixer is asked about it.
  get_participant(source_id);
  if (listener->is_source_only())
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                            "Participant %i in room %i is source only and therefore doesn't "
                            "experience 3D",
                            listener_id, room_id);
  // These are the values update_spherical_position stored; nothing is recomputed from the seats
  // here.
  hvn_mixer* mixer = listener->get_mixer();
  *azimuth = mixer->get_source_azimuth(source_id);
  *elevation = mixer->get_source_elevation(source_id);
  *distance = mixer->get_source_distance(source_id);
}

// ---- audio ---------------------------------------------------------------------

void halvorn_room::input(const void* data, int num_frames, int id, halvorn_data_type type) {
  shared_lock list(participant_lock);
  halvorn_participant* talker = get_participant(id);
  // The block must have exactly the frame count the participant was configured with; any other
  // length is refused at error level.
  if (num_frames != talker->get_input_frames())
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_DATA_LENGTH,
                            "the number of input frames %i does not match required number of "
                            "frames %i",
                            num_frames, talker->get_input_frames());
  if (talker->is_listener_only())
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_PARTICIPANT_TYPE,
                            "Cannot input audio to participant %i in room %i because it is "
                            "LISTENER ONLY",
                            id, room_id);
  // A muted talker returns quietly, after the length and type checks, and publishes nothing.
  if (talker->get_flags().get_state(HVN_CONTROL_MUTE_ENABLE) != 0) return;

  // Published once: every listener reads the block from the talker and
  // decides for itself whether and how loud it hears it.
  std::lock_guard<std::mutex> processing(talker->input_mutex);
  talker->process_input(data, type);
  talker->publish_input();
}

hvn_error_code halvorn_room::output(void* out, int id, halvorn_data_type type) {
  shared_lock list(participant_lock);
  // Output failures come back as process_output's error code instead of an exception; only an
  // unknown id throws.
  return get_participant(id)->process_output(out, type);
}

void halvorn_room::flush(int id) {
  shared_lock list(participant_lock);
  halvorn_participant* participant = get_participant(id);
  for (const auto& q : participants)
    if (q.get() != participant && q->get_mixer() != nullptr) q->get_mixer()->flush_source(id);
  if (hvn_mixer* own = participant->get_mixer()) own->flush_all_sources();
}

// ---- JSON views ------------------------------------------------------------------

std::string halvorn_room::get_all_participants_state(hvn_audio_control control) {
  shared_lock list(participant_lock);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& p : participants) {
    // Uses a fixed buffer of the library's name length; get_name is given that length as its
    // limit.
    char name[halvorn::name_buffer_length];
    p->get_flags().get_name(name, halvorn::name_buffer_length);
    entries.push_back(
        {{"id", p->get_id()}, {"name", name}, {"value", p->get_flags().get_state(control)}});
  }
  const nlohmann::json view = {{"room_id", room_id},
                               {"control_to_edit", hvn_audio_control_to_string(control)},
                               {"participants", entries}};
  // Compact output. The replace handler swaps invalid UTF-8 in a name for a replacement character
  // instead of throwing.
  return view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json halvorn_room::get_json() {
  shared_lock list(participant_lock);
  shared_lock layout_read(layout_lock);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& p : participants) entries.push_back(p->to_json());
  // The layout flags are written as the strings "true" and "false", not as JSON booleans.
  return {{"id", room_id},
          {"roomConfigId", layout->id},
          {"allowParticipantStacking", layout->allowParticipantStacking ? "true" : "false"},
          {"openRoom", layout->openRoom ? "true" : "false"},
          {"participants", entries}};
}
