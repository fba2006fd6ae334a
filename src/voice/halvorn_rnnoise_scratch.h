#pragma once

// Bump arena behind RNNoise's per-frame work arrays. Each denoiser owns one
// and enters it around its frames; RNNoise's calls on that thread use the
// arena entered, so only a pointer is thread-local: every thread of a host
// carries the library's thread-locals, denoising or not.
// Blocks are freed in any order; the arena rewinds when none is live. A
// request that does not fit (none does at 48 kHz), or one made while no
// arena is entered, falls back to the heap.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct halvorn_rnnoise_scratch halvorn_rnnoise_scratch;

// A new, empty arena; NULL when out of memory.
halvorn_rnnoise_scratch* halvorn_rnnoise_scratch_create(void);
void halvorn_rnnoise_scratch_destroy(halvorn_rnnoise_scratch* scratch);

// Makes scratch this thread's arena and returns the one it replaces, which
// goes back to halvorn_rnnoise_scratch_leave once the calls are done.
halvorn_rnnoise_scratch* halvorn_rnnoise_scratch_enter(halvorn_rnnoise_scratch* scratch);
void halvorn_rnnoise_scratch_leave(halvorn_rnnoise_scratch* previous);

// What RNNoise's malloc and free become (halvorn_rnnoise_scratch_redirect.h).
void* halvorn_rnnoise_scratch_alloc(size_t bytes);
void halvorn_rnnoise_scratch_free(void* block);

#ifdef __cplusplus
}
#endif
