#pragma once

#include <vector>

// One queued block of a listener's source queue: frames x channels floats,
// planar (channel c at c x frames).
struct linked_buffer {
  linked_buffer* next = nullptr;
  int valid_frames = 0;
  float* data = nullptr;
};

// The blocks of one mixer's queues. Every block is allocated by grow, off
// the audio path, and handed out and back by take and give without touching
// the heap. shrink lowers the wanted size; blocks beyond it are released as
// soon as they are free (by shrink itself or by trim).
class halvorn_block_pool {
 public:
  explicit halvorn_block_pool(int block_floats);
  ~halvorn_block_pool();
  halvorn_block_pool(const halvorn_block_pool&) = delete;
  halvorn_block_pool& operator=(const halvorn_block_pool&) = delete;

  void grow(int blocks);
  void shrink(int blocks);
  void trim();

  // A free block, or null when every block is queued.
  linked_buffer* take();
  void give(linked_buffer* block);

  int capacity() const { return capacity_; }
  int available() const { return static_cast<int>(free_.size()); }

 private:
  void release(linked_buffer* block);

  int block_floats_;
  int capacity_ = 0;  // blocks allocated
  int wanted_ = 0;    // blocks the owner asked for
  std::vector<linked_buffer*> free_;
};
