#pragma once

// Force-included into RNNoise's pitch.c and celt_lpc.c, whose Debian copy
// allocates its per-frame work arrays on the heap (a few KiB, freed before
// each function returns). The audio path must not allocate, so those calls
// go to a per-thread arena instead; the third-party files stay unmodified.

#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

void* halvorn_rnnoise_scratch_alloc(size_t bytes);
void halvorn_rnnoise_scratch_free(void* block);

#ifdef __cplusplus
}
#endif

#define malloc(bytes) halvorn_rnnoise_scratch_alloc(bytes)
#define free(block) halvorn_rnnoise_scratch_free(block)
