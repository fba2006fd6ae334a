#pragma once

#include <cstddef>

#include "foundation/halvorn_math_memory.h"
#include "spatial/halvorn_table_memory.h"
#include "spatial/halvorn_hrtf_interpolation.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_hrtf_source.h"
#include "spatial/halvorn_bin_kernels.h"

namespace halvorn {
struct spatial_settings;
}

// Binaural renderer of one listener: every source is filtered with the
// left- and right-ear HRTF interpolated for its direction and distance,
// attenuated by distance, and all sources are summed into one planar stereo
// block of `frames` frames at 48 kHz.
//
// Uniformly partitioned convolution with frequency-domain delay lines shared
// by all sources, run twice half a block apart: each stream is windowed with
// a symmetric Hann window and the two are overlap-added, so a filter that
// changes between calls is cross-faded over half a block. The output lags
// the input by one block plus the response's onset.
//
// One period: update_source_in_3d_mixer for every source, convolve_source
// for every source that supplied a block, then render. Nothing allocates on
// this path except a source's first update after its spectra were released.
class mixer_3d {
 public:
  mixer_3d(const halvorn::spatial_settings* common, int frames);
  ~mixer_3d();
  mixer_3d(const mixer_3d&) = delete;
  mixer_3d& operator=(const mixer_3d&) = delete;

  // The handle's dataset spectra, built once from the built-in tables: fills
  // the views and returns the block they point into.
  [[nodiscard]] static halvorn::table_block initialize_hrtf_dataset(halvorn::spatial_settings* common);
  // The same from other tables: 672 responses per ear, `taps` floats apart,
  // of at least the common object's hrtf_padded_size taps each.
  [[nodiscard]] static halvorn::table_block initialize_hrtf_dataset(
      halvorn::spatial_settings* common, const float* left_irs,
                                      const float* right_irs, int taps);
  // Clears the views; the block goes with its owner.
  static void free_hrtf_dataset(halvorn::spatial_settings* common) noexcept;
  // Bytes the dataset spectra of these sizes take.
  static std::size_t hrtf_dataset_bytes(const halvorn::spatial_settings& common);

  // Recomputes the source's interpolated spectra when it moved, when the
  // listener's reverb control changed, or when they were just allocated.
  void update_source_in_3d_mixer(hrtf_source& source, const halvorn::hrtf_placement& placement,
                                 int reverb_control);

  // Adds one block (channel 0 of the source, `frames` samples) to the delay
  // lines. attenuation: dB per 100 units of distance; max_distance caps the
  // distance it is applied to. A two-channel source is rendered from its
  // first channel, raised by 3 dB.
  void convolve_source(hrtf_source& source, const halvorn::hrtf_placement& placement, const float* block,
                       int num_channels, int attenuation, int max_distance);

  // The gain convolve_source gives a source's block: the distance
  // attenuation and 3 dB for two channels, as one factor.
  static float block_gain(const halvorn::hrtf_placement& placement, int num_channels,
                          int attenuation, int max_distance);

  // Adds one block from spectra its talker computed once for every
  // listener: the previous block's spectrum and the half-shifted block's,
  // both scaled by gain. Leaves the source's prev_block as it was.
  void convolve_spectra(const hrtf_source& source, const Ipp32fc* previous_block_spectrum,
                        const Ipp32fc* half_spectrum, float gain);

  // Writes all 2 x frames samples of the planar stereo output and advances
  // the delay lines by one block.
  void render(float* out);

  // Silence in the lines, accumulators and overlap.
  void reset();

  int get_frames() const { return frames; }
  std::size_t memory_bytes() const;

 private:
  enum line { left_block, right_block, left_half, right_half, line_count };
  Ipp32fc* line_slot(int slot_index, int which) {
    return lines.data() + (static_cast<std::size_t>(slot_index) * line_count + which) * stride;
  }

  const halvorn::spatial_settings* common;
  int frames;
  int half_frames;
  int fft_size;
  int num_partitions;
  int bins;    // non-redundant bins per spectrum
  int stride;  // stored bins per partition
  Ipp32fc* const* left_dataset;
  Ipp32fc* const* right_dataset;
  const halvorn::bin_kernel_table& kernels;

  halvorn::half_spectrum_fft block_fft;  // the previous block
  halvorn::half_spectrum_fft half_fft;   // the half-shifted block
  halvorn::half_spectrum_fft inverse_fft;
  hvn_buffer<Ipp32fc> lines;  // per slot: the four lines, stride bins each
  int slot = 0;
  hvn_buffer<float> accumulators;  // four of fft_size, in line order
  hvn_buffer<float> window;        // symmetric Hann, frames points
  hvn_buffer<float> overlap;       // half-stream carry: left 0 .. e-1, right F .. F+e-1
  hvn_buffer<float> scaled;        // the current block after the gains
};
