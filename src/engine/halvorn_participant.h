#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_data_type.h"
#include "engine/halvorn_flags.h"
#include "foundation/halvorn_math_memory.h"
#include "halvorn.h"
#include "spatial/halvorn_talker_stream.h"

class halvorn_agc;
class halvorn_anc;
class halvorn_auto_EQ;
class halvorn_deesser;
class halvorn_limiter;
class halvorn_resampler;
class halvorn_rnn;
class halvorn_xtc;
class hvn_mixer;

// One member of a room: its controls, name and seat, and its two roads.
// - Talker side (regular and source-only): process_input converts the
//   host's block to planar float, downmixes a stereo talker where its
//   controls ask for it, resamples to 48 kHz into processed_buffer and runs
//   the voice stages its controls switch on (noise cancellation, denoiser,
//   equaliser, gain control, de-esser); the room then queues the block for
//   every listener.
// - Listener side (regular and listener-only): process_output mixes one
//   queued block of every source (binaurally with 3D mixing on), cancels
//   the loudspeakers' cross-talk for the loudspeaker device, limits it,
//   applies the master gain,
//   downmixes to mono where the output is mono, resamples to the output rate
//   and converts to the host's type and layout.
// Everything is built at construction; neither road allocates.
class halvorn_participant {
 public:
  // Throws halvorn_exception for a refused configuration.
  halvorn_participant(halvorn_common_object* common, int id, const char* name,
                      hvn_participant_configuration configuration);
  ~halvorn_participant();
  halvorn_participant(const halvorn_participant&) = delete;
  halvorn_participant& operator=(const halvorn_participant&) = delete;

  hvn_error_code set_state(hvn_audio_control control, int value);
  // The refusal set_state would raise, without storing anything.
  void check_state(hvn_audio_control control, int value);

  // The caller holds input_mutex and has checked the frame count.
  void process_input(const void* data, halvorn_data_type type);
  // HVN_ERROR_NONE, or HVN_ERROR_NO_INPUT_AUDIO with out silent.
  hvn_error_code process_output(void* out, halvorn_data_type type);

  // HVN_ERROR_HANDLE_NULL without a mixer (source-only). The entry hears
  // source_stream (null for a source that never talks).
  int add_source(int source_id, int num_channels, const halvorn::talker_stream* source_stream);
  // Deletes the entry at once.
  hvn_error_code remove_source(int source_id);
  // After process_input: publishes the block once for every listener, with
  // the talker's whisper and sidebar rooms. The caller holds input_mutex.
  void publish_input();

  nlohmann::json to_json();

  int get_id() const { return id; }
  int get_input_frames() const { return input_frames; }
  int get_frames_48k() const { return frames_48k; }
  const hvn_participant_configuration& get_configuration() const { return configuration; }
  bool is_source_only() const { return configuration.type == HVN_PARTICIPANT_SOURCE_ONLY; }
  bool is_listener_only() const { return configuration.type == HVN_PARTICIPANT_LISTENER_ONLY; }
  halvorn_flags& get_flags() { return *flags; }
  hvn_mixer* get_mixer() { return mixer.get(); }
  // The talker's last block at 48 kHz, planar, channel stride frames_48k.
  const float* get_processed_buffer() const { return processed_buffer.data(); }
  // The talker's published blocks; null for a listener-only participant.
  const halvorn::talker_stream* get_stream() const { return stream.get(); }

  std::mutex input_mutex;  // held by the room around process_input and the queueing after it

 private:
  void check_configuration() const;
  void build_listener_side(halvorn_common_object* common);
  void build_talker_side();
  void convert_input(const void* data, halvorn_data_type type);
  void resample_input();
  void enhance_voice(bool anc_on, bool agc_on, bool auto_eq_on);
  void deliver_output(void* out, halvorn_data_type type);
  void deliver_silence(void* out, halvorn_data_type type) const;
  // A WARNING when the mixer dropped audio, at most once a second.
  void warn_of_dropped_audio();
  // A WARNING when the talker's stream withheld blocks, at most once a second.
  void warn_of_withheld_input();

  // Blocks a talker keeps beyond the second a listener may fall behind, so
  // that a block being read is seldom the one whose slot comes round next.
  static constexpr int stream_margin_blocks = 8;

  const int id;
  const hvn_participant_configuration configuration;
  const hvn_library_configuration library_configuration;
  const int input_frames;  // frames per input call at the input rate
  const int frames_48k;    // frames per call at 48 kHz

  std::unique_ptr<halvorn_flags> flags;

  // Talker side.
  hvn_buffer<float> scratch_buffer;    // 2 x frames_48k: the denoiser's discarded audio
  hvn_buffer<float> processed_buffer;  // input channels x frames_48k
  std::unique_ptr<halvorn_resampler> input_resampler;
  std::unique_ptr<halvorn_rnn> rnn;
  std::unique_ptr<halvorn_anc> anc;
  std::unique_ptr<halvorn_agc> agc;
  std::unique_ptr<halvorn_deesser> deesser;
  std::unique_ptr<halvorn_auto_EQ> auto_eq;
  std::unique_ptr<halvorn::talker_stream> stream;
  const int common_fft_size;
  uint64_t reported_withheld = 0;
  std::chrono::steady_clock::time_point last_withheld_warning{};
  bool withheld_warned = false;

  // Listener side.
  std::mutex output_mutex;  // held by process_output for its whole run
  std::unique_ptr<hvn_mixer> mixer;
  hvn_buffer<float> mix_buffer;  // planar stereo, 2 x frames_48k
  std::unique_ptr<halvorn_xtc> xtc;
  std::unique_ptr<halvorn_limiter> limiter;
  std::unique_ptr<halvorn_resampler> output_resampler;
  uint64_t reported_drops = 0;
  std::chrono::steady_clock::time_point last_drop_warning{};
  bool warned_once = false;
};
