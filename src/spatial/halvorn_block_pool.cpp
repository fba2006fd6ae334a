/*
 * Keeps a free list of linked_buffer nodes, each owning block_floats floats from hvn_malloc_32f.
 * grow allocates nodes and raises both capacity and the wanted count, while take and give only pop
 * and push the list. shrink lowers the wanted count, and trim releases free nodes, newest first,
 * while capacity exceeds it. A node that is still taken is released only after it comes back and
 * trim runs again.
 */
#include "spatial/halvorn_block_pool.h"

#include <memory>

#include "foundation/halvorn_math.h"

halvorn_block_pool::halvorn_block_pool(int block_floats) : block_floats_(block_floats) {}

halvorn_block_pool::~halvorn_block_pool() {
  for (linked_buffer* block : free_) release(block);
}

void halvorn_block_pool::grow(int blocks) {
  // The free list never needs to reallocate in give: it has room for every
  // block there is.
  free_.reserve(static_cast<size_t>(capacity_ + blocks));
  for (int i = 0; i < blocks; ++i) {
    auto block = std::make_unique<linked_buffer>();
    block->data = hvn_malloc_32f(block_floats_);
    free_.push_back(block.release());
    ++capacity_;
  }
  wanted_ += blocks;
}

void halvorn_block_pool::shrink(int blocks) {
  wanted_ -= blocks;
  if (wanted_ < 0) wanted_ = 0;
  trim();
}

void halvorn_block_pool::trim() {
  while (capacity_ > wanted_ && !free_.empty()) {
    release(free_.back());
    free_.pop_back();
    --capacity_;
  }
}

linked_buffer* halvorn_block_pool::take() {
  if (free_.empty()) return nullptr;
  linked_buffer* block = free_.back();
  free_.pop_back();
  block->next = nullptr;
  block->valid_frames = 0;
  return block;
}

void halvorn_block_pool::give(linked_buffer* block) { free_.push_back(block); }

void halvorn_block_pool::release(linked_buffer* block) {
  hvn_free(block->data);
  delete block;
}
