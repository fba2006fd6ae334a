#include "halvorn_rnnoise_scratch.h"

#include <stdint.h>
#include <stdlib.h>

// The largest set of arrays live at once in a frame is pitch_search's
// three, 3,776 bytes after rounding: twice that leaves room without every
// denoiser carrying memory it never touches.
enum { scratch_bytes = 8 * 1024, scratch_align = 64 };

struct halvorn_rnnoise_scratch {
  _Alignas(scratch_align) unsigned char memory[scratch_bytes];
  size_t used;
  size_t live;
};

// The arena of the denoiser running on this thread. In the static TLS
// block (cmake/folders.cmake), so a thread's first frame allocates nothing
// also when the library was loaded with dlopen.
static _Thread_local halvorn_rnnoise_scratch* current;

halvorn_rnnoise_scratch* halvorn_rnnoise_scratch_create(void) {
  void* memory = NULL;
  if (posix_memalign(&memory, scratch_align, sizeof(halvorn_rnnoise_scratch)) != 0) return NULL;
  halvorn_rnnoise_scratch* scratch = memory;
  scratch->used = 0;
  scratch->live = 0;
  return scratch;
}

void halvorn_rnnoise_scratch_destroy(halvorn_rnnoise_scratch* scratch) { free(scratch); }

halvorn_rnnoise_scratch* halvorn_rnnoise_scratch_enter(halvorn_rnnoise_scratch* scratch) {
  halvorn_rnnoise_scratch* previous = current;
  current = scratch;
  return previous;
}

void halvorn_rnnoise_scratch_leave(halvorn_rnnoise_scratch* previous) { current = previous; }

void* halvorn_rnnoise_scratch_alloc(size_t bytes) {
  halvorn_rnnoise_scratch* arena = current;
  const size_t rounded = (bytes + scratch_align - 1) / scratch_align * scratch_align;
  if (arena == NULL || rounded < bytes || rounded > scratch_bytes - arena->used)
    return malloc(bytes);
  void* block = arena->memory + arena->used;
  arena->used += rounded;
  ++arena->live;
  return block;
}

void halvorn_rnnoise_scratch_free(void* block) {
  halvorn_rnnoise_scratch* arena = current;
  const uintptr_t p = (uintptr_t)block;
  const uintptr_t begin = arena != NULL ? (uintptr_t)arena->memory : 0;
  if (arena == NULL || p < begin || p >= begin + scratch_bytes) {
    free(block);
    return;
  }
  if (--arena->live == 0) arena->used = 0;
}
