// Shows the foundation at work on a generated signal: the two resamplers of
// a participant (16 kHz talker in, 48 kHz mix, 16 kHz listener out) and the
// listener's look-ahead limiter on a mix that is driven past full scale.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "foundation/halvorn_cpu_features.h"
#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_math_kernels.h"
#include "foundation/halvorn_resampler.h"
#include "foundation/halvorn_transform.h"
#include "foundation/halvorn_utilities.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Amplitude ratio to decibels; a ratio of 0 gives minus infinity.
double db(double x) { return 20.0 * std::log10(x); }

// Runs a mono signal through a resampler block by block.
template <typename Signal>
std::vector<float> resample(halvorn_resampler& r, int blocks, Signal signal) {
  std::vector<float> in(r.get_in_frames()), out(r.get_out_frames()), all;
  // t runs on across blocks, so the generated signal stays continuous at block boundaries.
  long t = 0;
  for (int b = 0; b < blocks; ++b) {
    for (auto& x : in) x = signal(t++);
    r.process(in.data(), out.data());
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

double rms(const std::vector<float>& v, size_t from) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
  // Averages over the samples from index from onwards only, which skips the resampler's start-up
  // transient.
  return std::sqrt(s / double(v.size() - from));
}

void show_resamplers() {
  halvorn_resampler up(16000, 48000, 1, 480);
  const auto impulse = resample(up, 3, [](long t) { return t == 0 ? 1.0f : 0.0f; });
  // Output index of the largest impulse-response sample at 48 kHz; dividing by 3 gives 16 kHz
  // input samples and by 48 gives ms (peak 120 gives 40 samples, 2.5 ms).
  const long peak = std::max_element(impulse.begin(), impulse.end()) - impulse.begin();
  halvorn_resampler up_tone(16000, 48000, 1, 480);
  // A 0.5-amplitude 1 kHz sine has RMS 0.5/sqrt(2), about 0.354, so the RMS ratio printed below is
  // the pass-band gain; 1920 skips the first four 480-frame blocks.
  const auto tone = resample(up_tone, 20, [](long t) {
    return static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * t / 16000.0));
  });
  std::printf("resampler 16000 -> 48000 Hz: %d -> %d frames per block, delay %ld input samples "
              "(%.1f ms), pass-band gain %.3f\n",
              up.get_in_frames(), up.get_out_frames(), peak / 3, peak / 48.0,
              rms(tone, 1920) / (0.5 / std::sqrt(2.0)));

  halvorn_resampler down(48000, 16000, 1, 160);
  // 10 kHz lies above the 8 kHz Nyquist frequency of 16 kHz output, so whatever remains is
  // aliasing; 640 skips four 160-frame output blocks.
  const auto alias = resample(down, 30, [](long t) {
    return static_cast<float>(0.5 * std::sin(2 * kPi * 10000.0 * t / 48000.0));
  });
  std::printf("resampler 48000 -> 16000 Hz: %d -> %d frames per block, a 10 kHz tone above the "
              "new Nyquist frequency leaves %.0f dB\n",
              down.get_in_frames(), down.get_out_frames(),
              db(rms(alias, 640) / (0.5 / std::sqrt(2.0))));
}

// One second of a 16 kHz stereo talker with a shout in the middle.
std::vector<float> talker_block(int block, int frames) {
  std::vector<float> planar(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const double t = (block * frames + i) / 16000.0;
    // Syllable envelope swings between 0.2 and 1.0 four times a second.
    const double syllables = 0.6 + 0.4 * std::sin(2 * kPi * 4.0 * t);
    const double shout = (t > 0.5 && t < 0.6) ? 3.0 : 1.0;
    const double voice = std::sin(2 * kPi * 220.0 * t) + 0.5 * std::sin(2 * kPi * 660.0 * t + 1.0);
    // Channel 0 fills the first half of the planar buffer and channel 1, at 0.8 of its level, the
    // second half.
    planar[i] = static_cast<float>(0.25 * shout * syllables * voice);
    planar[frames + i] = static_cast<float>(0.8 * planar[i]);
  }
  return planar;
}

void show_chain() {
  constexpr int kMixFrames = 480;
  constexpr float kMixGain = 2.0f;  // a hot mix: the shout goes past full scale
  halvorn_resampler in_side(16000, 48000, 2, kMixFrames);
  halvorn_limiter limiter(-0.2f, 0.2f, 48000, 2, kMixFrames);
  halvorn_resampler out_side(48000, 16000, 2, 160);
  const int talker_frames = in_side.get_in_frames();
  std::vector<float> mix(2 * kMixFrames), limited(2 * kMixFrames), out(2 * 160);
  // Kept because the look-ahead reaches back into the previous block for the first few outputs.
  std::vector<float> previous(2 * kMixFrames, 0.0f);  // last block's mix

  float peak_in = 0.0f, peak_out = 0.0f;
  long reduced = 0, total = 0;
  double seconds = 0.0;
  for (int block = 0; block < 100; ++block) {
    const auto talker = talker_block(block, talker_frames);
    // Only the resample, gain, limit and resample steps are timed, not signal generation or the
    // statistics.
    const auto start = std::chrono::steady_clock::now();
    in_side.process(talker.data(), mix.data());
    for (auto& x : mix) x *= kMixGain;
    limiter.process(mix.data(), limited.data());
    out_side.process(limited.data(), out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 2 * kMixFrames; ++i) {
      peak_in = std::max(peak_in, std::fabs(mix[i]));
      peak_out = std::max(peak_out, std::fabs(limited[i]));
    }
    // The limiter delays by 9 samples; compare each output with its input.
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kMixFrames; ++i) {
        const int j = i - limiter.get_lookahead();
        // For i below the look-ahead j is negative and the input comes from the end of the
        // previous block, e.g. i=2 with look-ahead 9 gives j=-7, previous frame 473 of that
        // channel.
        const float before = j >= 0 ? mix[ch * kMixFrames + j]
                                    : previous[ch * kMixFrames + kMixFrames + j];
        // More than 0.01 dB down counts as limited.
        reduced += std::fabs(limited[ch * kMixFrames + i]) < 0.99885f * std::fabs(before);
        ++total;
      }
    }
    // Copied only after the comparison, which still needs the previous block's tail.
    previous = mix;
  }
  std::printf("limiter (-0.2 dB, 0.2 ms look-ahead = %d samples): peak %+.1f dBFS in, %+.2f dBFS "
              "out; %.1f %% of samples turned down by more than 0.01 dB\n",
              limiter.get_lookahead(), db(peak_in), db(peak_out), 100.0 * reduced / total);
  std::printf("1.00 s of stereo talker audio, 16 kHz -> 48 kHz -> limiter -> 16 kHz, in %.1f ms "
              "(%.0fx real time)\n",
              seconds * 1000.0, 1.0 / seconds);
}

}  // namespace

int main() {
  // Called before the kernel and FFT backends are queried and before any processing.
  halvorn::hvn_kit_initialize();
  std::printf("halvorn foundation demo: vector kernels %s, FFT on %s\n",
              halvorn::math_kernels::active().name, halvorn_FFT::backend_name());
  show_resamplers();
  show_chain();
  return 0;
}
