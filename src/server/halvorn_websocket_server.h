#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "halvorn.h"

namespace halvorn {
class websocket_endpoint;
class demo_feeders;
struct websocket_configuration;
}  // namespace halvorn

// The library's remote-control endpoint: a TLS websocket server with a loop
// thread of its own. It is an event manager, so while it is enabled every
// change of rooms and participants reaches every client as a JSON event;
// clients drive the engine with JSON commands served through the public C
// interface on `handle`, and can play WAV files into demo participants.
// Threads: the host's (run, stop, events, custom_event), the loop thread
// (commands and the events they raise) and the demo feeders (audio only).
// Lock order: innermost; publishing only hands the text to the loop, under
// the endpoint's hand-over mutex, and waits for nothing.
// Allocates per connection and per message; none of it on the audio path.
class hvn_websocket_server : public hvn_event_manager {
 public:
  // Reads the configuration file; throws halvorn-style on a null path and the
  // JSON library's exceptions on a file that cannot be read or a wrong type.
  explicit hvn_websocket_server(const char* websocket_configuration_path);
  ~hvn_websocket_server() override;
  hvn_websocket_server(const hvn_websocket_server&) = delete;
  hvn_websocket_server& operator=(const hvn_websocket_server&) = delete;

  // Starts the loop thread and waits (about 2 s at most) until it listens.
  // Returns HVN_ERROR_NONE when it listens or was running already, else
  // HVN_ERROR_INVALID_CONTROL with an ERROR logged; the server then stays
  // stopped.
  hvn_error_code run();
  // Stops the listener and every client (bounded), then the demo feeders.
  void stop();
  bool is_running() const { return running.load(); }

  void broadcast_message(std::string text);
  std::string parse_incoming_message(std::string text, bool* to_all);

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
  void custom_event(int room_id, const char* message);

  // Demo playback: checks the file and starts a feeder thread.
  hvn_error_code play_demo_track(int room_id, int participant_id, const std::string& file_path);
  // The same; a refusal of its own (too many tracks) is described in
  // *description.
  hvn_error_code play_demo_track(int room_id, int participant_id, const std::string& file_path,
                                 std::string* description);
  // Ends that participant's feeders, then drops its queued audio.
  hvn_error_code stop_demo_tracks(int room_id, int participant_id);
  // Ends and joins every feeder; the handle must not be used by them after.
  void stop_all_demo_tracks();

  // The owning manager's handle; set right after construction.
  hvn_handle handle = nullptr;

 private:
  std::atomic<bool> running{false};
  std::unique_ptr<halvorn::websocket_configuration> configuration;
  std::unique_ptr<halvorn::websocket_endpoint> endpoint;
  std::unique_ptr<halvorn::demo_feeders> feeders;
};
