#pragma once

// What the denoiser adapter needs of RNNoise beyond its published interface.
// Only halvorn_rnn.cpp includes this.

#include "rnnoise.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the library's shared FFT set-up, window and DCT table. They are
// filled lazily and unsynchronised on first use otherwise; called once,
// before any state exists, every later use only reads them.
void rnnoise_init_tables(void);

// The pitch period, in samples at 48 kHz, of the last processed frame (after
// the period-doubling check); 0 before the first frame.
int rnnoise_get_pitch(const DenoiseState* st);

// 1 when every float the state carries from frame to frame is finite.
int rnnoise_state_is_finite(const DenoiseState* st);

#ifdef __cplusplus
}
#endif
