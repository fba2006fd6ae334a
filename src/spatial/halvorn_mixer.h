#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/halvorn_math_memory.h"
#include "spatial/halvorn_hrtf_source.h"
#include "spatial/halvorn_talker_stream.h"

class mixer_3d;
namespace halvorn {
struct spatial_settings;

// The listener's controls a mixer period needs, read once per period by the
// caller (the participant) and passed in as values.
struct mixer_controls {
  bool mixing_3d = false;
  bool stereo_bypass = false;
  int reverb = 0;        // the 3D reverb control
  int attenuation = 0;   // dB per 100 units of distance
  int max_distance = 0;  // cap of the distance attenuation applies to
  int whisper_room = 0;  // the listener's rooms, for the audibility of each block
  int sidebar_room = 0;
};

}  // namespace halvorn

// One other participant as a listener hears it: where the listener is in
// the source's published blocks and where the source sits. The blocks
// themselves stay with the source (halvorn::talker_stream); nothing is
// copied per pair.
struct hvn_source {
  hvn_source(int id, int num_channels, int frames);

  // The source's blocks: the talker's own stream, or (for blocks queued
  // with input_audio) one of the entry's own.
  const halvorn::talker_stream* stream = nullptr;
  std::unique_ptr<halvorn::talker_stream> own_stream;
  uint64_t next = 0;  // the next block to hear
  int id;
  int near_distance = 0;  // min(distance, 300)
  int far_distance = 0;   // max(0, distance - 300)
  int azimuth = 0;
  int elevation = 0;
  int num_channels;
  uint8_t has_data = 0;  // set by a block taken, cleared by a dry output call
  uint8_t remove_pending = 0;
  uint64_t dropped_blocks = 0;  // oldest blocks given up to bound the backlog
  // The 3D chain: the block last rendered binaurally and its gain. While
  // prev_valid is false, spatial.prev_block is out of date (the block was
  // rendered from the talker's shared spectra) and is rebuilt from the
  // stream when needed.
  static constexpr uint64_t none = ~uint64_t{0};
  uint64_t last_rendered = none;
  float last_gain = 0.0f;
  bool prev_valid = true;
  // What the binaural renderer keeps for this pair, with the
  // position_changed and reverb_state bytes it reads.
  hrtf_source spatial;
};

// A listener's mixer: one source entry per other participant of the room,
// and the mixdown of one block of each into a planar stereo block.
//
// Entries read their source's published blocks (add_source with the
// talker's stream), so a talker's input reaches every listener without a
// copy or a lock per pair; audibility (whisper and sidebar rooms) is
// decided here per block, from the rooms the block was sent with and the
// listener's own, read once per call. input_audio still queues a block for
// one entry, in a stream of the entry's own.
//
// Each source keeps at most about one second of audio for the listener: a
// listener that stops pulling loses the oldest blocks of each source beyond
// that, counted per source and in total. Nothing is held per pair for it.
//
// With the listener's 3D mixing on and stereo bypass off, the owned
// binaural renderer takes over from the plain sum, and its block is raised
// by 1.07. A source whose talker computes its blocks' spectra is rendered
// from them (shared by every listener) while its blocks follow on and its
// gain stays; otherwise from the pair's own transforms. Each entry's
// interpolated HRTF spectra exist only while the listener has 3D mixing on
// (set_spatial_rendering).
//
// Lookups by id pass over entries marked for removal, so a participant that
// leaves and joins again before the next output call gets a fresh entry of
// its own. remove_source deletes an entry at once.
class hvn_mixer {
 public:
  hvn_mixer(const halvorn::spatial_settings* settings, int frames);
  ~hvn_mixer();
  hvn_mixer(const hvn_mixer&) = delete;
  hvn_mixer& operator=(const hvn_mixer&) = delete;

  int add_source(int id, int num_channels);
  // An entry that hears the talker's published blocks from now on; stream
  // null for a participant that never talks. The stream must outlive the
  // entry (the room removes entries before their talker goes).
  int add_source(int id, int num_channels, const halvorn::talker_stream* stream);
  // Queues frames x num_channels planar floats (channel stride frames),
  // scaled by gain unless it is exactly 1, for an entry without a talker's
  // stream; its first call allocates that entry's queue. False when no
  // entry has the id (or it hears a talker's stream).
  bool input_audio(int id, const float* block, float gain);
  // Mixes one block of every source that has one into out (2 x frames,
  // left then right). Returns frames, or 0 with out silent when no source
  // had a block.
  int output_audio(float* out, const halvorn::mixer_controls& controls);

  void flush_source(int id);
  void flush_all_sources();
  bool has_source(int id);
  void mark_source_for_removal(int id);
  // Deletes the entry now; false when there is none.
  bool remove_source(int id);

  void set_source_azimuth(int id, int azimuth);
  void set_source_elevation(int id, int elevation);
  // Split into a near part of at most 300 and the far rest; negative
  // distances are ignored.
  void set_source_distance(int id, int distance);
  // 0 for an id without an entry.
  int get_source_azimuth(int id);
  int get_source_elevation(int id);
  int get_source_distance(int id);

  // Allocates (on) or frees (off) every entry's interpolated spectra, off
  // the audio path; entries added later follow. The renderer allocates them
  // itself should a 3D period come first.
  void set_spatial_rendering(bool on);

  // Diagnostics. Queued and dropped blocks count what the next output
  // call will find (a backlog beyond the bound counts as dropped).
  uint64_t get_dropped_blocks(int id);
  int get_queued_blocks(int id);
  int max_queued_blocks() const { return queue_limit; }
  // Blocks given up over all sources, departed ones included.
  uint64_t total_dropped_blocks();
  // Blocks rendered from a talker's shared spectra.
  uint64_t shared_renders();
  int get_source_count();
  // Bytes the renderer keeps for the pair; 0 for an id without an entry.
  std::size_t get_source_memory(int id);

 private:
  hvn_source* find(int id);
  int add_entry(std::unique_ptr<hvn_source> source);
  // Deletes the entries marked for removal and rebuilds the id index.
  void sweep_removed_sources();
  // The next block of the source after the bound, or false.
  bool take(hvn_source* source, uint64_t* seq);
  // The 3D chain ends: keep the last rendered block in prev_block.
  void settle_previous(hvn_source* source);
  void skip_queued(hvn_source* source);
  const float* gained(const float* samples, int channels, float gain);
  void mix_plain(const hvn_source& source, const float* samples, float* out) const;
  // samples: block seq, read under the caller's pin.
  void render_3d(hvn_source* source, uint64_t seq, const float* samples,
                 const halvorn::hrtf_placement& placement, float audibility,
                 const halvorn::mixer_controls& controls);
  void allocate_spectra(hvn_source* source);

  const int frames;
  const int queue_limit;  // blocks one source may keep for this listener
  const halvorn::spatial_settings* settings;
  std::vector<std::unique_ptr<hvn_source>> sources;
  std::vector<int> source_ids;  // sources[i]->id, for the lookups
  std::mutex mutex;
  std::unique_ptr<mixer_3d> renderer;
  hvn_buffer<float> scratch;  // a block times its audibility gain, 2 x frames
  bool spatial_rendering = false;
  uint64_t total_dropped = 0;
  uint64_t shared_render_count = 0;
};
