#include "voice/halvorn_agc.h"

#include <cmath>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_utilities.h"

namespace {

// ReplayGain equal-loudness filter at 48 kHz: the 10th-order Yule-Walker
// part and the 2nd-order Butterworth high-pass, as published.
constexpr float kYuleB[11] = {0.03857599435200f,  -0.02160367184185f, -0.00123395316851f,
                              -0.00009291677959f, -0.01655260341619f, 0.02161526843274f,
                              -0.02074045215285f, 0.00594298065125f,  0.00306428023191f,
                              0.00012025322027f,  0.00288463683916f};
constexpr float kYuleA[11] = {1.00000000000000f,  -3.84664617118067f, 7.81501653005538f,
                              -11.34170355132042f, 13.05504219327545f, -12.28759895145294f,
                              9.48293806319790f,  -5.87257861775999f, 2.75465861874613f,
                              -0.86984376593551f, 0.13919314567432f};
constexpr float kButterB[3] = {0.98621192462708f, -1.97242384925416f, 0.98621192462708f};
constexpr float kButterA[3] = {1.00000000000000f, -1.97223372919527f, 0.97261396931306f};

constexpr int kDelayCapacity = 1024;
constexpr int kHistoryCapacity = 8;
constexpr int kHistoryDepth = 4;
// Speech sub-blocks in a row (0.25 s) for which a level above the window is
// held while every one of them is more than 20 dB below it.
constexpr int kHeldSpeechLimit = 100;

}  // namespace

halvorn_agc::halvorn_agc(int channels, int frames_per_block)
    : frames(frames_per_block),
      num_channels(channels),
      block(check_power_of_2(frames_per_block) ? 256 : 240),
      window(block),
      input_tail(block / 2),
      overlap_tail(block / 2),
      sub_block_a(block),
      sub_block_c(block),
      output_buffer(frames_per_block > 2 * block ? frames_per_block : 2 * block),
      weighted_buffer(block),
      loudness_history(1, kHistoryCapacity),
      compressor(48000, channels, frames_per_block) {
  hvn_set(window.data(), 1.0f, block);
  hvn_hann_window_I(window.data(), block);
  for (auto& line : delay_lines) {
    line = std::make_unique<circular_buffer>(1, kDelayCapacity);
    line->write_BLOCK(weighted_buffer.data(), block);  // zeros
  }
  const float zeros[kHistoryDepth] = {};
  loudness_history.write_BLOCK(zeros, kHistoryDepth);
  weighting.add_filter(11, kYuleA, kYuleB);
  weighting.add_filter(3, kButterA, kButterB);
}

halvorn_agc::~halvorn_agc() = default;

float halvorn_agc::weighted_loudness(const float* block_in) {
  float* w = weighted_buffer.data();
  weighting.process(block_in, w, block);
  hvn_sqr_I(w, block);
  const float rms = std::sqrt(hvn_mean(w, block));
  if (!(rms > 0.0f)) return -180.0f;
  const float level = 20.0f * std::log10(rms);
  return std::isfinite(level) ? level : -180.0f;
}

float halvorn_agc::compute_loudness(float* block_in) { return weighted_loudness(block_in); }

float halvorn_agc::calculate_agc_gain_factor(float* block_in) {
  const float level = weighted_loudness(block_in);
  float coef = level > last_loudness ? 0.97f : 0.99f;
  float oldest = 0.0f;
  loudness_history.write_BLOCK(&level, 1);
  loudness_history.read_BLOCK(&oldest, 1);
  // A speech onset after silence: follow it fast.
  if (oldest < -60.0f && level - oldest > 40.0f) coef = 0.2f;
  // A sudden drop holds the level. Above the window the hold lasts only
  // through a drop: a level that no speech has come within 20 dB of for
  // 0.25 s was learnt from something else (a burst of noise or garbage),
  // and holding it would cut the talker to near silence for good. At or
  // below the window a wrong hold only withholds a boost, so it lasts.
  const bool far_below = smoothed_loudness - level > 20.0f;
  const bool hold_lapsed = smoothed_loudness > kWindowHigh && held_speech >= kHeldSpeechLimit;
  if (far_below && !hold_lapsed) coef = 0.9999f;
  last_loudness = level;
  if (static_cast<double>(vad) > 0.85) {
    smoothed_loudness = smoothed_loudness * coef + level * (1.0f - coef);
    held_speech = far_below ? held_speech + 1 : 0;
  }

  const float s = smoothed_loudness;
  float g = s < kWindowLow ? -(s + 25.2f) : (s > kWindowHigh ? -(s + 23.2f) : 0.0f);

  if (static_cast<double>(vad) < 0.025) {
    silence_count += 1.0f;
    if (silence_count > 100.0f) {
      if (smoothed_loudness < kWindowLow) smoothed_loudness = -24.2f;
      silence_count = 500.0f;
      return 1.0f;
    }
    if (silence_count > 50.0f) return 1.0f;
    if (silence_count > 16.0f)
      g = static_cast<float>(static_cast<double>(g) *
                             (1.0 - static_cast<double>(silence_count) * 0.02));
  } else {
    silence_count = 0.0f;
  }
  if (g > 35.0f) return std::pow(10.0f, 1.75f);
  if (g < -35.0f) return std::pow(10.0f, -1.75f);
  return std::pow(10.0f, g * 0.05f);
}

void halvorn_agc::single_agc_block(float* block_in, int k) {
  const float gain = calculate_agc_gain_factor(block_in);
  last_gain = gain;
  delay_lines[k]->write_BLOCK(block_in, block);
  delay_lines[k]->read_BLOCK(block_in, block);
  hvn_multiplyC_I(block_in, gain, block);
}

void halvorn_agc::process_agc_parsed(float* p, int len) {
  const int b = block;
  const int h = b / 2;
  if (len != 2 * b) return;
  float* x0 = sub_block_a.data();
  float* x1 = p;
  float* x2 = sub_block_c.data();
  float* x3 = p + b;
  hvn_copy(input_tail.data(), x0, h);
  hvn_copy(p, x0 + h, h);
  hvn_copy(p + h, x2, b);
  hvn_copy(p + 2 * b - h, input_tail.data(), h);

  float* subs[4] = {x0, x1, x2, x3};
  for (int k = 0; k < 4; ++k) single_agc_block(subs[k], k);
  for (float* x : subs) hvn_multiply_I(window.data(), x, b);

  float* out = output_buffer.data();
  hvn_add(overlap_tail.data(), x0, out, h);
  hvn_add(x0 + h, x1, out + h, h);
  hvn_add(x2, x1 + h, out + 2 * h, h);
  hvn_add(x2 + h, x3, out + 3 * h, h);
  hvn_copy(x3 + h, overlap_tail.data(), h);
  hvn_copy(out, p, 2 * b);
}

void halvorn_agc::process(float* buf, float probability) {
  vad = probability;
  // A NaN or infinity would reach the loudness values and stay there.
  for (int i = 0; i < frames; ++i)
    if (!std::isfinite(buf[i])) buf[i] = 0.0f;
  const int chunk = 2 * block;
  for (int offset = 0; offset + chunk <= frames; offset += chunk)
    process_agc_parsed(buf + offset, chunk);
  compressor.process(buf, buf);
  if (num_channels > 1) hvn_copy(buf, buf + frames, frames);
}
