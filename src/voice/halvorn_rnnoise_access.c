/* The state's layout is private to denoise.c, so the accessors live in a
   translation unit that compiles it; the third-party files stay as shipped. */
#include "denoise.c"

#include "halvorn_rnnoise_access.h"

void rnnoise_init_tables(void) { check_init(); }

int rnnoise_get_pitch(const DenoiseState* st) { return st->last_period; }

static int all_finite(const float* v, int n) {
  int i;
  for (i = 0; i < n; i++)
    if (!isfinite(v[i])) return 0;
  return 1;
}

int rnnoise_state_is_finite(const DenoiseState* st) {
  const RNNModel* model = st->rnn.model;
  return all_finite(st->analysis_mem, FRAME_SIZE) &&
         all_finite(&st->cepstral_mem[0][0], CEPS_MEM * NB_BANDS) &&
         all_finite(st->synthesis_mem, FRAME_SIZE) &&
         all_finite(st->pitch_buf, PITCH_BUF_SIZE) &&
         all_finite(st->pitch_enh_buf, PITCH_BUF_SIZE) && isfinite(st->last_gain) &&
         all_finite(st->mem_hp_x, 2) && all_finite(st->lastg, NB_BANDS) &&
         all_finite(st->rnn.vad_gru_state, model->vad_gru_size) &&
         all_finite(st->rnn.noise_gru_state, model->noise_gru_size) &&
         all_finite(st->rnn.denoise_gru_state, model->denoise_gru_size);
}
