/*
 * Renders every source one listener hears into planar stereo by uniformly partitioned convolution
 * in the frequency domain. For each period, update_source_in_3d_mixer rebuilds a source's
 * interpolated HRTF spectra when needed. convolve_source or convolve_spectra then adds the
 * source's block to four shared delay lines, at the slots in which its partitions will be
 * rendered. render inverse-transforms the current slot, overlap-adds the two streams, clears that
 * slot and advances it. The lines, accumulators, overlap carry and slot index persist across
 * calls, and reset silences them.
 */
#include "spatial/halvorn_3d_mixer.h"

#include <cassert>
#include <stdexcept>

#include "spatial/halvorn_spatial_settings.h"
#include "foundation/halvorn_math.h"
#include "foundation/halvorn_utilities.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace {

// A two-channel source is rendered from one channel; this keeps its level.
constexpr float kTwoChannelGain = 1.4142135f;

// This runs before any member reads common_object, because frames is declared ahead of fft_size
// and the rest, so a null object throws here instead of being dereferenced. With fft_size 1024,
// frames may be any even value from 2 to 512.
int checked_frames(const halvorn::spatial_settings* common, int frames) {
  if (common == nullptr || frames < 2 || frames > common->fft_size / 2 || frames % 2 != 0) {
    throw std::invalid_argument("mixer_3d: frames must be even and fit one partition");
  }
  return frames;
}

}  // namespace

mixer_3d::mixer_3d(const halvorn::spatial_settings* common_object, int frames_48k)
    : common(common_object),
      frames(checked_frames(common_object, frames_48k)),
      half_frames(frames_48k / 2),
      fft_size(common_object->fft_size),
      num_partitions(common_object->num_partitions),
      bins(halvorn::half_spectrum_bins(fft_size)),
      stride(halvorn::half_spectrum_stride(fft_size)),
      left_dataset(common_object->hrtf_left_spectra.data()),
      right_dataset(common_object->hrtf_right_spectra.data()),
      kernels(halvorn::bin_kernels::active()),
      block_fft(fft_size, false),
      half_fft(fft_size, false),
      inverse_fft(fft_size, true),
      lines(num_partitions * line_count * stride),
      accumulators(line_count * fft_size),
      window(frames),
      overlap(2 * frames),
      scaled(frames) {
  // The buffer is set to ones first because hvn_hann_window_I windows it in place, which leaves
  // exactly the Hann coefficients.
  hvn_set(window.data(), 1.0f, frames);
  hvn_hann_window_I(window.data(), frames);
}

mixer_3d::~mixer_3d() = default;

void mixer_3d::update_source_in_3d_mixer(hrtf_source& source, const halvorn::hrtf_placement& placement,
                                         int reverb_control) {
  if (!source.has_spectra()) source.allocate_spectra(num_partitions, stride);
  // A move always recomputes and consumes the flag. Without a move, a changed reverb control or a
  // stale source recomputes, and anything else keeps the spectra unchanged.
  if (source.position_changed != 0) {
    source.position_changed = 0;
  } else if (source.reverb_state == reverb_control && !source.stale) {
    return;
  }
  source.reverb_state = reverb_control != 0 ? 1 : 0;
  source.interpolation = halvorn::interpolate_hrtf(placement, reverb_control != 0);
  source.stale = false;

  const int n = num_partitions * stride;
  Ipp32fc* left = source.hrtf_left.data();
  Ipp32fc* right = source.hrtf_right.data();
  // The spectra are rebuilt from zero as a weighted sum over every partition. With weights 0.75
  // and 0.25 on two used pairs, each left bin becomes 0.75 of the first direction's bin plus 0.25
  // of the second's.
  hvn_zero(left, n);
  hvn_zero(right, n);
  for (int k = 0; k < halvorn::hrtf_interpolation_pairs; ++k) {
    const int d = source.interpolation.direction_index[k];
    const float w = source.interpolation.weight[k];
    if (!halvorn::hrtf_pair_used(d, w)) continue;
    const Ipp32fc* dl = left_dataset[d];
    const Ipp32fc* dr = right_dataset[d];
    for (int i = 0; i < n; ++i) {
      left[i].re += w * dl[i].re;
      left[i].im += w * dl[i].im;
      right[i].re += w * dr[i].re;
      right[i].im += w * dr[i].im;
    }
  }
}

void mixer_3d::convolve_source(hrtf_source& source, const halvorn::hrtf_placement& placement,
                               const float* block, int num_channels, int attenuation,
                               int max_distance) {
  // update_source_in_3d_mixer must already have run for this source in this period.
  assert(source.has_spectra() && !source.stale);
  const int F = frames;
  const int e = half_frames;
  float* current = scaled.data();
  hvn_copy(block, current, F);
  // The gain is -(dist * attenuation / 100) dB, with dist = near + far capped at max_distance. For
  // example, dist 200 and attenuation 3 give -6 dB, a factor of about 0.50. A near distance of 0
  // skips attenuation whatever the far distance.
  if (attenuation != 0 && placement.near_distance != 0) {
    int dist = placement.near_distance + placement.far_distance;
    if (max_distance < dist) dist = max_distance;
    const float g = dB2lin(static_cast<float>(
        -(static_cast<float>(dist) * static_cast<float>(attenuation) / 100.0)));
    hvn_multiplyC_I(current, g, F);
  }
  if (num_channels == 2) hvn_multiplyC_I(current, kTwoChannelGain, F);

  // The block stream convolves the previous block, the half stream the
  // block that starts half a block later; both inputs stay zero past F.
  float* prev = source.prev_block.data();
  // prev takes the scaled current block only after both transforms have read it, so next call's
  // streams see this block with its gains already applied.
  hvn_copy(prev, block_fft.input(), F);
  float* half_in = half_fft.input();
  hvn_copy(prev + e, half_in, F - e);
  hvn_copy(current, half_in + (F - e), e);
  const Ipp32fc* x = block_fft.forward();
  const Ipp32fc* y = half_fft.forward();
  hvn_copy(current, prev, F);

  const Ipp32fc* hl = source.hrtf_left.data();
  const Ipp32fc* hr = source.hrtf_right.data();
  for (int p = 0; p < num_partitions; ++p) {
    // Partition p reaches the output p calls after the block.
    int s = slot + p;
    if (s >= num_partitions) s -= num_partitions;
    kernels.binaural_multiply_add(x, y, hl + p * stride, hr + p * stride,
                                  line_slot(s, left_block), line_slot(s, right_block),
                                  line_slot(s, left_half), line_slot(s, right_half), bins);
  }
}

float mixer_3d::block_gain(const halvorn::hrtf_placement& placement, int num_channels,
                           int attenuation, int max_distance) {
  float g = 1.0f;
  if (attenuation != 0 && placement.near_distance != 0) {
    int dist = placement.near_distance + placement.far_distance;
    if (max_distance < dist) dist = max_distance;
    g = dB2lin(static_cast<float>(
        -(static_cast<float>(dist) * static_cast<float>(attenuation) / 100.0)));
  }
  if (num_channels == 2) g *= kTwoChannelGain;
  return g;
}

// Only the caller's spectra and the source's HRTF are read here. The scaled, block_fft and
// half_fft buffers are left untouched.
void mixer_3d::convolve_spectra(const hrtf_source& source, const Ipp32fc* previous_block_spectrum,
                                const Ipp32fc* half_spectrum, float gain) {
  assert(source.has_spectra() && !source.stale);
  const Ipp32fc* hl = source.hrtf_left.data();
  const Ipp32fc* hr = source.hrtf_right.data();
  for (int p = 0; p < num_partitions; ++p) {
    int s = slot + p;
    if (s >= num_partitions) s -= num_partitions;
    kernels.scaled_binaural_multiply_add(previous_block_spectrum, half_spectrum, gain,
                                         hl + p * stride, hr + p * stride,
                                         line_slot(s, left_block), line_slot(s, right_block),
                                         line_slot(s, left_half), line_slot(s, right_half), bins);
  }
}

void mixer_3d::render(float* out) {
  const int N = fft_size;
  const int F = frames;
  const int e = half_frames;
  for (int which = 0; which < line_count; ++which) {
    // The current slot now holds every partition's contribution due this call. Each line is
    // inverse-transformed and added into its own accumulator.
    inverse_fft.inverse_add(line_slot(slot, which), accumulators.data() + which * N);
  }

  const float* w = window.data();
  const float* lb = accumulators.data() + left_block * N;
  const float* rb = accumulators.data() + right_block * N;
  const float* lh = accumulators.data() + left_half * N;
  const float* rh = accumulators.data() + right_half * N;
  float* carry = overlap.data();
  // The first half adds the block stream to the previous call's half-stream carry. The second half
  // adds this call's half stream, which runs e samples behind. With F 480 and e 240, out[300] =
  // lb[300] * w[300] + lh[60] * w[60].
  for (int i = 0; i < e; ++i) {
    out[i] = lb[i] * w[i] + carry[i];
    out[F + i] = rb[i] * w[i] + carry[F + i];
  }
  for (int i = e; i < F; ++i) {
    out[i] = lb[i] * w[i] + lh[i - e] * w[i - e];
    out[F + i] = rb[i] * w[i] + rh[i - e] * w[i - e];
  }
  // The half stream's remainder, windowed with the window's second half, becomes the carry for the
  // next call's first e outputs.
  for (int i = 0; i < e; ++i) {
    carry[i] = lh[e + i] * w[e + i];
    carry[F + i] = rh[e + i] * w[e + i];
  }

  // A slot's four lines are contiguous, so one clear empties them. Without it, the slot's next use
  // for the last partition would add this call's sums again.
  hvn_zero(line_slot(slot, 0), line_count * stride);
  slot = slot + 1 == num_partitions ? 0 : slot + 1;
  for (int which = 0; which < line_count; ++which) {
    // Moves each accumulator on by F samples so that the inverse transform's part past this block
    // lines up with the next output.
    hvn_shift_and_clear(accumulators.data() + which * N, F, N);
  }
}

void mixer_3d::reset() {
  // Sources' prev_block is untouched, so each source keeps its previous block across a reset.
  hvn_zero(lines.data(), lines.size());
  hvn_zero(accumulators.data(), accumulators.size());
  hvn_zero(overlap.data(), overlap.size());
  slot = 0;
}

std::size_t mixer_3d::memory_bytes() const {
  const std::size_t floats = static_cast<std::size_t>(accumulators.size() + window.size() +
                                                      overlap.size() + scaled.size());
  // Each transform keeps N/2 complex points in and out, N/2 twiddles and N
  // spectrum bins; the inverse one N/2 points more each way.
  const std::size_t transforms =
      (3 * 2 * static_cast<std::size_t>(fft_size) + 2 * fft_size) * sizeof(Ipp32fc);
  return sizeof(*this) + static_cast<std::size_t>(lines.size()) * sizeof(Ipp32fc) +
         floats * sizeof(float) + transforms;
}
