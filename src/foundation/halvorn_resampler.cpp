#include "foundation/halvorn_resampler.h"

#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_kernels.h"
#include "foundation/halvorn_polyphase_filter.h"

namespace {

constexpr int kHistoryLength = 256;
constexpr int kSpare = 2;
constexpr double kRollOff = 0.95;
constexpr double kKaiserBeta = 9.0;
constexpr double kGain = 0.98;
// More phases than this would mean a block ratio no engine configuration
// produces (block sizes are at most a few thousand frames).
constexpr int kMaxPhases = 8192;

int input_frames(int in_rate, int out_rate, int out_frames) {
  if (in_rate <= 0 || out_rate <= 0 || out_frames <= 0) {
    throw std::invalid_argument("halvorn_resampler: rates and frame count must be positive");
  }
  // Product in 64 bits, quotient in single precision, truncated.
  const std::int64_t product = static_cast<std::int64_t>(out_frames) * in_rate;
  const float frames = static_cast<float>(product) / static_cast<float>(out_rate);
  if (!(frames >= 1.0f) || frames > 1e8f) {
    throw std::invalid_argument("halvorn_resampler: a block must hold at least one input frame");
  }
  return static_cast<int>(frames);
}

}  // namespace

halvorn_resampler_guts::halvorn_resampler_guts(
    int in_rate_hz, int out_rate_hz, int frames_in, int frames_out,
    std::shared_ptr<const halvorn::polyphase_filter_bank> filters)
    : buffer(frames_in + kHistoryLength + kSpare),
      in_frames(frames_in),
      out_frames(frames_out),
      in_rate(in_rate_hz),
      out_rate(out_rate_hz),
      bank(std::move(filters)) {}

void halvorn_resampler_guts::copy_input(const float* in) {
  hvn_copy(in, buffer.data() + kHistoryLength, in_frames);
}

void halvorn_resampler_guts::process(float* out) {
  using halvorn::polyphase_filter_bank;
  const auto dot = halvorn::math_kernels::active().dot;
  const int up = bank->up();
  const int down = bank->down();
  const int whole_step = down / up;
  const int frac_step = down % up;
  // Output j sits at buffer position history + j * down / up: integer part
  // `centre`, fractional part phase / up.
  int centre = history;
  int phase = 0;
  for (int j = 0; j < out_frames; ++j) {
    const float* window = buffer.data() + (centre - polyphase_filter_bank::kReach);
    out[j] = dot(bank->phase(phase), window, polyphase_filter_bank::kTaps);
    centre += whole_step;
    phase += frac_step;
    if (phase >= up) {
      phase -= up;
      ++centre;
    }
  }
  // The newest 256 inputs become the next block's history; every block
  // starts again at position 128, which is exact because each block spans
  // exactly in_frames / out_frames of the conversion ratio.
  hvn_move(buffer.data() + in_frames, buffer.data(), kHistoryLength);
}

halvorn_resampler::halvorn_resampler(int in_rate, int out_rate, int channel_count,
                                     int frames_out)
    : num_channels(channel_count),
      in_frames(input_frames(in_rate, out_rate, frames_out)),
      out_frames(frames_out) {
  if (channel_count < 1) throw std::invalid_argument("halvorn_resampler: needs a channel");
  // The conversion ratio is the block ratio in_frames : out_frames. For every
  // configuration the engine accepts but one this equals in_rate : out_rate.
  // The exception is 683 output frames at 32 kHz, whose block sizes are not
  // in the exact ratio of the rates (1024 : 683 and 682 : 1024). Converting
  // at the block ratio there keeps every block exact: in_frames in,
  // out_frames out, no stale or dropped sample, at a pitch error below 0.1 %.
  const int g = std::gcd(in_frames, out_frames);
  const int up = out_frames / g;
  const int down = in_frames / g;
  if (up > kMaxPhases) {
    throw std::invalid_argument("halvorn_resampler: block sizes give too fine a ratio");
  }
  auto bank = std::make_shared<const halvorn::polyphase_filter_bank>(up, down, kRollOff,
                                                                     kKaiserBeta, kGain);
  channels.reserve(channel_count);
  for (int c = 0; c < channel_count; ++c) {
    channels.emplace_back(in_rate, out_rate, in_frames, out_frames, bank);
  }
}

halvorn_resampler::~halvorn_resampler() = default;

void halvorn_resampler::process(const float* in, float* out) {
  // All inputs are copied before any output is written, so in == out works.
  for (int c = 0; c < num_channels; ++c) {
    channels[c].copy_input(in + static_cast<long>(c) * in_frames);
  }
  for (int c = 0; c < num_channels; ++c) {
    channels[c].process(out + static_cast<long>(c) * out_frames);
  }
}
