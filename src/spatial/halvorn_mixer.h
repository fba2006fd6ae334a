#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "spatial/halvorn_block_pool.h"
#include "spatial/halvorn_hrtf_source.h"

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
};

}  // namespace halvorn

// One other participant as a listener hears it: the queue of its processed
// 48 kHz blocks and where it sits. A queue is a chain of filled blocks,
// oldest first, or absent (head null).
struct hvn_source {
  hvn_source(int id, int num_channels, int frames);

  linked_buffer* head = nullptr;
  linked_buffer* tail = nullptr;
  int queued_blocks = 0;
  int id;
  int near_distance = 0;  // min(distance, 300)
  int far_distance = 0;   // max(0, distance - 300)
  int azimuth = 0;
  int elevation = 0;
  int num_channels;
  uint8_t has_data = 0;  // set by every queued block, cleared by a dry output call
  uint8_t remove_pending = 0;
  uint64_t dropped_blocks = 0;  // oldest blocks given up to bound the queue
  // What the binaural renderer keeps for this pair, with the
  // position_changed and reverb_state bytes it reads.
  hrtf_source spatial;
};

// A listener's mixer: one source entry per other participant of the room,
// and the mixdown of one queued block of each into a planar stereo block.
//
// Queues are bounded to about one second of blocks each: a listener that
// stops pulling loses its oldest blocks instead of growing without limit.
// Blocks come from a pool sized off the audio path (a shared second plus a
// small reserve per source); when it runs dry the longest queue gives up its
// oldest block. Queueing and mixing therefore never touch the heap.
//
// Lookups by id pass over entries marked for removal, so a participant that
// leaves and joins again before the next output call gets a fresh entry of
// its own.
//
// With the listener's 3D mixing on and stereo bypass off, the owned
// binaural renderer takes over from the plain sum, and its block is raised
// by 1.07. Each entry's interpolated HRTF spectra exist only while the
// listener has 3D mixing on (set_spatial_rendering).
class hvn_mixer {
 public:
  hvn_mixer(const halvorn::spatial_settings* settings, int frames);
  ~hvn_mixer();
  hvn_mixer(const hvn_mixer&) = delete;
  hvn_mixer& operator=(const hvn_mixer&) = delete;

  int add_source(int id, int num_channels);
  // Queues frames x num_channels planar floats (channel stride frames),
  // scaled by gain unless it is exactly 1. False when no entry has the id.
  bool input_audio(int id, const float* block, float gain);
  // Mixes one block of every source that has one into out (2 x frames,
  // left then right). Returns frames, or 0 with out silent when no source
  // had a block.
  int output_audio(float* out, const halvorn::mixer_controls& controls);

  void flush_source(int id);
  void flush_all_sources();
  bool has_source(int id);
  void mark_source_for_removal(int id);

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

  // Diagnostics.
  uint64_t get_dropped_blocks(int id);
  int get_queued_blocks(int id);
  int max_queued_blocks() const { return queue_limit; }
  int pool_capacity();
  // Bytes the renderer keeps for the pair; 0 for an id without an entry.
  std::size_t get_source_memory(int id);

 private:
  hvn_source* find(int id);
  void release_queue(hvn_source* source);
  linked_buffer* take_block(hvn_source* source);
  void drop_oldest(hvn_source* source);
  // Deletes the entries marked for removal and rebuilds the id index.
  void sweep_removed_sources();
  // Unlinks the source's oldest block when it holds a whole one.
  linked_buffer* pop_block(hvn_source& source);
  void mix_plain(const hvn_source& source, const linked_buffer& block, float* out) const;
  void allocate_spectra(hvn_source* source);

  const int frames;
  const int queue_limit;  // blocks one source may queue
  const halvorn::spatial_settings* settings;
  std::vector<std::unique_ptr<hvn_source>> sources;
  std::vector<int> source_ids;  // sources[i]->id, for the lookups
  std::mutex mutex;
  halvorn_block_pool pool;
  std::unique_ptr<mixer_3d> renderer;
  bool spatial_rendering = false;
};
