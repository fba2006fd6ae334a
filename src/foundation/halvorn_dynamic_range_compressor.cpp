/*
 * Runs the per-sample compressor: dB levels are offset, passed through the static curve, smoothed,
 * negated and turned back into linear gains that multiply channel 0.
 */
#include <cmath>
#include <stdexcept>

#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_functions.h"
#include "foundation/halvorn_math_frequency.h"

namespace {

constexpr float kThreshold = 4.5f;
constexpr float kSlope = 0.9f;  // 1 - 1/10
constexpr float kRise = 0.99999f;
constexpr float kKeep = 0.00001f;

int checked_positive(int v, const char* what) {
  if (v <= 0) throw std::invalid_argument(what);
  return v;
}

}  // namespace

// alpha is exp(-ln 10 / (rate / 100)); at 48000 Hz, 480 samples of it multiply down to 0.1.
halvorn_compressor::halvorn_compressor(int rate, int channels, int frames)
    : sample_rate(checked_positive(rate, "halvorn_compressor: rate must be positive")),
      num_channels(checked_positive(channels, "halvorn_compressor: needs a channel")),
      frame_size(checked_positive(frames, "halvorn_compressor: frame size must be positive")),
      gain_buffer(frames),
      level_buffer(frames),
      base_buffer(frames),
      // Leaves a tenth after rate / 100 samples.
      alpha(std::exp(-2.3025851f / (static_cast<float>(rate) * 0.01f))) {
  hvn_set(base_buffer.data(), 10.0f, frames);
}

float halvorn_compressor::queryGainComputer(float level) const {
  // Example: a full-scale sample reads 20 and gives (20 - 4.5) x 0.9 = 13.95 dB of reduction
  // before smoothing.
  if (!(level > kThreshold) || std::isinf(level)) return 0.0f;
  return (level - kThreshold) * kSlope;
}

float halvorn_compressor::applyRmsFilter(float reduction) {
  rms_state = reduction * reduction * (1.0f - alpha) + alpha * rms_state;
  return std::sqrt(rms_state);
}

float halvorn_compressor::applyCurveLogLin(float y) {
  if (y >= curve_state) {
    curve_state = kRise * y + kKeep * curve_state;
  } else {
    curve_state = y;
  }
  return curve_state;
}

void halvorn_compressor::process(const float* in, float* out) {
  const int F = frame_size;
  float* level = level_buffer.data();
  float* gain = gain_buffer.data();
  // A zero sample gives -inf, which is below the threshold.
  hvn_mag_dB(in, level, F);
  // mag_dB reads 0 for a full-scale sample, so the offset of 20 maps it onto the curve's scale.
  hvn_addC_I(level, level_offset, F);
  for (int i = 0; i < F; ++i) {
    const float reduction = queryGainComputer(level[i]);
    const float y = applyRmsFilter(reduction);
    gain[i] = -applyCurveLogLin(y);
  }
  // gain / 20 goes into level, then 10 raised to it back into gain: -13.95 dB becomes about 0.2.
  hvn_divideC(gain, level, 20.0f, F);
  hvn_pow(base_buffer.data(), level, gain, F);
  hvn_multiply(in, gain, out, F);
  // Only channel 0 is analysed and scaled; a second channel receives a copy of it, not its own
  // samples.
  if (num_channels == 2) hvn_copy(out, out + F, F);
}
