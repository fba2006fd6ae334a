/*
 * Implements the limiter: each block's per-frame peak across channels drives a held,
 * attack/release-smoothed envelope kept at or above the threshold, and threshold / envelope gives
 * the gains applied to the input delayed by the look-ahead. Envelope, held peak and hold counter
 * persist across blocks.
 */
#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_functions.h"
#include "foundation/halvorn_utilities.h"

namespace {

// Stands in for a NaN or infinite peak: the envelope stays finite and the
// release brings it back down.
constexpr float kNonFinitePeak = 9e20f;

// 0.01^(1000 / (rate x time)): the envelope covers 99 % of a step in `ms`.
float coefficient(int sample_rate, float ms) {
  // Example: 48000 Hz and 10 ms give 480 samples, over which the coefficient multiplies down to
  // 0.01; a look-ahead of 0 ms makes 1000 / 0 infinite and the attack coefficient 0, an instant
  // attack.
  const float samples_per_s_times_ms = static_cast<float>(sample_rate) * ms;
  return std::pow(0.01f, 1000.0f / samples_per_s_times_ms);
}

int checked_lookahead(float ms, int sample_rate, int channels, int frames) {
  if (channels != 1 && channels != 2) {
    throw std::invalid_argument("halvorn_limiter: one or two channels");
  }
  if (sample_rate <= 0 || frames <= 0) {
    throw std::invalid_argument("halvorn_limiter: rate and frame size must be positive");
  }
  const float samples = static_cast<float>(sample_rate) * (ms / 1000.0f);
  // The negated test also refuses a NaN time; the result truncates, so 5 ms at 44100 Hz gives 220
  // samples.
  if (!(samples >= 0.0f) || samples > 1e7f) {
    throw std::invalid_argument("halvorn_limiter: look-ahead out of range");
  }
  return static_cast<int>(samples);
}

}  // namespace

halvorn_limiter::halvorn_limiter(float threshold_dB, float lookahead_time_ms, int rate,
                                 int channels, int frames)
    : sample_rate(rate),
      num_channels(channels),
      frame_size(frames),
      attack(coefficient(rate, lookahead_time_ms)),
      release(coefficient(rate, 10.0f)),
      threshold(dB2lin(threshold_dB)),
      abs_buffer(2 * frames),
      peak_buffer(frames),
      delay_left(checked_lookahead(lookahead_time_ms, rate, channels, frames) + frames),
      delay_right(delay_left.size()),
      gain_buffer(frames),
      lookahead(delay_left.size() - frames),
      held_peak(threshold),
      lookahead_ms(lookahead_time_ms),
      envelope(threshold),
      envelope_buffer(frames) {}

void halvorn_limiter::process(const float* in, float* out) {
  const int F = frame_size;
  const int L = lookahead;

  hvn_abs(in, abs_buffer.data(), num_channels * F);
  hvn_max_every(abs_buffer.data(), abs_buffer.data() + F, peak_buffer.data(), F);

  const unsigned hold = static_cast<unsigned>(L);
  for (int i = 0; i < F; ++i) {
    float x = peak_buffer[i];
    if (!(std::fabs(x) <= std::numeric_limits<float>::max())) x = kNonFinitePeak;
    const float c = threshold > x ? threshold : x;
    hold_counter += 1;
    // With L of 0 the counter meets the hold at once, so the held peak follows each sample.
    if (hold_counter >= hold || c > held_peak) {
      held_peak = c;
      hold_counter = 0;
    }
    const float coeff = held_peak > envelope ? attack : release;
    envelope = held_peak + (envelope - held_peak) * coeff;
    envelope_buffer[i] = envelope;
  }

  // The envelope never falls below the threshold, so the gain never exceeds 1.
  hvn_divideReverseC(envelope_buffer.data(), gain_buffer.data(), threshold, F);

  // Both delay lines take the whole input before out is written: in place is
  // safe.
  hvn_move(delay_left.data() + F, delay_left.data(), L);
  // The delay line holds L + F samples: the last L of the previous block are moved to the front
  // and the new F appended, so its first F are the input from L samples earlier.
  hvn_copy(in, delay_left.data() + L, F);
  if (num_channels == 2) {
    hvn_move(delay_right.data() + F, delay_right.data(), L);
    hvn_copy(in + F, delay_right.data() + L, F);
  }
  hvn_multiply(gain_buffer.data(), delay_left.data(), out, F);
  if (num_channels == 2) hvn_multiply(gain_buffer.data(), delay_right.data(), out + F, F);
}
