// Per-thread bump arena behind RNNoise's per-frame work arrays. Blocks are
// freed in any order; the arena rewinds when none is live. A request that
// does not fit (none does at 48 kHz) falls back to the heap.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

void* halvorn_rnnoise_scratch_alloc(size_t bytes);
void halvorn_rnnoise_scratch_free(void* block);

enum { scratch_bytes = 64 * 1024, scratch_align = 64 };

typedef struct {
  _Alignas(scratch_align) unsigned char memory[scratch_bytes];
  size_t used;
  size_t live;
} scratch_arena;

static _Thread_local scratch_arena arena;

void* halvorn_rnnoise_scratch_alloc(size_t bytes) {
  const size_t rounded = (bytes + scratch_align - 1) / scratch_align * scratch_align;
  if (rounded < bytes || rounded > scratch_bytes - arena.used) return malloc(bytes);
  void* block = arena.memory + arena.used;
  arena.used += rounded;
  ++arena.live;
  return block;
}

void halvorn_rnnoise_scratch_free(void* block) {
  const uintptr_t p = (uintptr_t)block;
  const uintptr_t begin = (uintptr_t)arena.memory;
  if (p < begin || p >= begin + scratch_bytes) {
    free(block);
    return;
  }
  if (--arena.live == 0) arena.used = 0;
}
