/*
 * De-esses planar blocks frame by frame. process flips a selector shared by both channels and
 * hands each sample, with that channel's chosen state set, to step. step builds a target ratio
 * from the sample and the channel's two previous samples (p1, p2, which both sets share). It
 * smooths that ratio into the set and applies it around the set's low-pass.
 */
#include "voice/halvorn_deesser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Largest single-precision value below 9e20, where channel 0's low-pass is
// put back when it overflows.
constexpr double kOverflowLowpass = static_cast<double>(9e20f);

}  // namespace

halvorn_deesser::halvorn_deesser(int rate, int channels, int frames_per_block)
    : sample_rate(rate), num_channels(channels), frames(frames_per_block) {
  // At 48000 Hz: scale ≈ 1.0884, intensity ≈ 235.2, lp ≈ 0.2297.
  const double scale = static_cast<double>(sample_rate) * 2.2675736961451248e-05;
  intensity = 8192.0 / scale * 0.03125;
  intensity_squared = intensity * intensity;
  lp = 0.25 / scale;
}

float halvorn_deesser::step(int channel, float sample, state_set& s) {
  const long double x = std::isfinite(sample) ? sample : 0.0f;
  const double xd = static_cast<double>(x);
  const double d = xd - p1[channel];
  const double t = d / 1.3;
  const double m1 = d * t;
  const double m2 = (p1[channel] - p2[channel]) * t;
  // e = (x - p1)(x - 2 p1 + p2) / 1.3; x = 0.5, p1 = 0.2, p2 = 0.1 gives e ≈ 0.046 and sense ≈
  // 0.0016.
  const double e = m1 - m2;
  const double sense = std::fabs(e / 1.3 * e);
  const double attack = 1024.0 * sense + 7.0;
  const double ratio = std::min(intensity, sense * intensity_squared + 1.0);
  const double release = 0.01 / ratio + 1.0;
  // Beyond full scale (1 - |x|) is negative; the recursion must stay a
  // weighted mean of its input and its past.
  const double j = std::clamp((1.0 - std::fabs(xd)) * lp, 0.0, lp);
  s.lowpass = static_cast<double>(x * j + (1.0L - j) * s.lowpass);
  if (channel == 0 && std::fabs(s.lowpass) > std::numeric_limits<double>::max())
    s.lowpass = kOverflowLowpass;
  // A rise moves 1/(attack + 1) of the way to the target; a fall divides the excess over 1 by
  // release.
  if (ratio > s.ratio)
    s.ratio = (s.ratio * attack + ratio) / (attack + 1.0);
  else
    s.ratio = (s.ratio - 1.0) / release + 1.0;
  s.ratio = std::min(s.ratio, max_ratio);
  const long double y = s.lowpass + (x - s.lowpass) / s.ratio;
  p2[channel] = p1[channel];
  p1[channel] = xd;
  return static_cast<float>(y);
}

void halvorn_deesser::process(const float* in, float* out) {
  for (int i = 0; i < frames; ++i) {
    // selector starts false, so the very first frame uses set B; the alternation carries across
    // calls.
    const int set = selector ? 0 : 1;
    const float x0 = in[i];
    const float x1 = num_channels > 1 ? in[frames + i] : 0.0f;
    const float y0 = step(0, x0, sets[0][set]);
    const float y1 = step(1, x1, sets[1][set]);
    out[i] = y0;
    if (num_channels > 1) out[frames + i] = y1;
    selector = !selector;
  }
}
