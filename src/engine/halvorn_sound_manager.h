#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tsl/robin_map.h>

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_data_type.h"
#include "engine/halvorn_event_list.h"
#include "engine/halvorn_room.h"
#include "engine/halvorn_room_layout.h"
#include "engine/halvorn_rwlock.h"
#include "halvorn.h"
#include "spatial/halvorn_dataset_spectra.h"

// The library root behind one hvn_handle: configuration, room layouts, the
// room registry and the registered event managers. Every operation turns a
// halvorn_exception into its error code; anything else propagates to the C
// interface.
class halvorn_sound_manager {
 public:
  // Throws halvorn_exception when the configuration is refused; problems
  // with the room configuration file only select the fallback document.
  halvorn_sound_manager(const char* room_configuration_path,
                        const char* websocket_configuration_path,
                        hvn_library_configuration configuration);
  ~halvorn_sound_manager();
  halvorn_sound_manager(const halvorn_sound_manager&) = delete;
  halvorn_sound_manager& operator=(const halvorn_sound_manager&) = delete;

  // Rooms.
  hvn_error_code create_room(int room_id);
  hvn_error_code destroy_room(int room_id);
  int get_room_count();
  hvn_error_code get_room_layout(int room_id, int* layout_id);
  hvn_error_code set_room_layout(int room_id, int layout_id);

  // Participants.
  hvn_error_code add_participant(int room_id, int participant_id, const char* name,
                                 hvn_participant_configuration configuration);
  hvn_error_code remove_participant(int room_id, int participant_id);
  hvn_error_code get_participant_count(int room_id, int* participant_count);
  hvn_error_code get_participant_configuration(int room_id, int participant_id,
                                               hvn_participant_configuration* configuration);
  hvn_error_code set_participant_name(int room_id, int participant_id, const char* name);
  hvn_error_code get_participant_name(int room_id, int participant_id, char* buffer, int length);
  hvn_error_code set_participant_seat(int room_id, int participant_id, int seat_index);
  hvn_error_code get_participant_seat(int room_id, int participant_id, hvn_seat* seat);
  hvn_error_code set_participant_position(int room_id, int participant_id, hvn_position position,
                                          hvn_heading heading);
  hvn_error_code get_participant_position(int room_id, int participant_id,
                                          hvn_position* position, hvn_heading* heading);
  hvn_error_code set_participant_state(int room_id, int participant_id, hvn_audio_control control,
                                       int value);
  hvn_error_code get_participant_state(int room_id, int participant_id, hvn_audio_control control,
                                       int* value);
  hvn_error_code set_all_participants_state(int room_id, hvn_audio_control control, int value);
  hvn_error_code get_participant_spherical(int room_id, int listener_id, int source_id,
                                           int* azimuth, int* elevation, int* distance);

  // Audio.
  hvn_error_code input_audio_short(int room_id, int participant_id, const int16_t* block,
                                   int num_frames);
  hvn_error_code input_audio_float(int room_id, int participant_id, const float* block,
                                   int num_frames);
  hvn_error_code input_audio_double(int room_id, int participant_id, const double* block,
                                    int num_frames);
  hvn_error_code output_audio_short(int room_id, int participant_id, int16_t* block);
  hvn_error_code output_audio_float(int room_id, int participant_id, float* block);
  hvn_error_code output_audio_double(int room_id, int participant_id, double* block);
  hvn_error_code flush_audio(int room_id, int participant_id);

  // Events and websockets; these take no room lock.
  hvn_error_code add_event_manager(void* event_manager);
  hvn_error_code enable_websockets(bool enable);
  hvn_error_code send_custom_websocket_event(int room_id, const char* text);

  // Fixed after construction; read without a lock.
  const halvorn_common_object& get_common() const { return common; }
  const std::string& get_layouts_json() const { return layouts_json; }
  const std::vector<std::unique_ptr<halvorn_room_layout>>& get_layouts() const { return layouts; }
  const halvorn_room_layout* get_default_layout() const { return default_layout; }

  // The first layout, in name order, with this id; throws when none has it.
  halvorn_room_layout* get_room_layout(int layout_id) const;

 private:
  void load_room_configuration(const char* path);
  void init_room_layouts();

  // Callers hold room_lock.
  halvorn_room* get_room(int room_id) const;
  bool room_exists(int room_id) const;

  hvn_error_code input_audio(int room_id, int participant_id, const void* block, int num_frames,
                             halvorn_data_type type);
  hvn_error_code output_audio(int room_id, int participant_id, void* block,
                              halvorn_data_type type);

  halvorn_event_list event_managers;
  std::vector<std::unique_ptr<halvorn_room_layout>> layouts;  // in name order
  halvorn_room_layout* default_layout = nullptr;              // one of layouts, never null
  tsl::robin_map<int, std::unique_ptr<halvorn_room>> rooms;
  halvorn_rwlock room_lock;  // guards rooms and, through them, every room operation
  nlohmann::json room_configuration;
  std::string layouts_json;
  halvorn_common_object common;
  // The HRTF and loudspeaker spectra that common points at.
  std::unique_ptr<halvorn::dataset_spectra> dataset_spectra;
};
