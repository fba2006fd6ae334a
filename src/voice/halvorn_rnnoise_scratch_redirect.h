#pragma once

// Force-included into RNNoise's pitch.c and celt_lpc.c, whose Debian copy
// allocates its per-frame work arrays on the heap (a few KiB, freed before
// each function returns). The audio path must not allocate, so those calls
// go to the calling denoiser's arena instead; the third-party files stay
// unmodified.

#include <stdlib.h>

#include "halvorn_rnnoise_scratch.h"

#define malloc(bytes) halvorn_rnnoise_scratch_alloc(bytes)
#define free(block) halvorn_rnnoise_scratch_free(block)
