#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "spatial/halvorn_block_pool.h"

class halvorn_flags;
struct halvorn_common_object;

// One other participant as a listener hears it: the queue of its processed
// 48 kHz blocks and where it sits. A queue is a chain of filled blocks,
// oldest first, or absent (head null).
struct hvn_source {
  hvn_source(int id, int num_channels);

  linked_buffer* head = nullptr;
  linked_buffer* tail = nullptr;
  int queued_blocks = 0;
  int id;
  int near_distance = 0;  // min(distance, 300)
  int far_distance = 0;   // max(0, distance - 300)
  int azimuth = 0;
  int elevation = 0;
  int num_channels;
  uint8_t reverb_state = 1;
  uint8_t has_data = 0;  // set by every queued block, cleared by a dry output call
  uint8_t position_changed = 1;
  uint8_t remove_pending = 0;
  uint64_t dropped_blocks = 0;  // oldest blocks given up to bound the queue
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
class hvn_mixer {
 public:
  hvn_mixer(halvorn_flags* listener_flags, const halvorn_common_object* common, int frames);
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
  int output_audio(float* out);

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

  // Diagnostics.
  uint64_t get_dropped_blocks(int id);
  int get_queued_blocks(int id);
  int max_queued_blocks() const { return max_queued_blocks_; }
  int pool_capacity();

 private:
  hvn_source* find(int id);
  void release_queue(hvn_source* source);
  linked_buffer* take_block(hvn_source* source);
  void drop_oldest(hvn_source* source);
  void mix_plain(const hvn_source& source, const linked_buffer& block, float* out) const;

  const int frames_;
  const int max_queued_blocks_;
  const halvorn_common_object* common_;
  halvorn_flags* listener_flags_;
  std::vector<hvn_source*> sources_;
  std::vector<int> source_ids_;  // sources_[i]->id, for the lookups
  std::mutex mutex_;
  halvorn_block_pool pool_;
};
