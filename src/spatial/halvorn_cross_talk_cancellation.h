#pragma once

#include <cstddef>

#include "foundation/halvorn_circular_buffer.h"
#include "foundation/halvorn_math_memory.h"
#include "spatial/halvorn_table_memory.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_bin_kernels.h"

namespace halvorn {
struct spatial_settings;
}

// Prepares a listener's planar stereo 48 kHz mix for a pair of loudspeakers:
// the centre common to both channels is split off, the two side signals go
// through the 2 x 2 cross-talk cancellation filters of the listener's
// half-span angle, and the centre is added back to both speakers, delayed
// and raised.
//
// Works in blocks of 1024 frames whatever the caller's frame count: two
// ring buffers turn the caller's frames into blocks and back, so the first
// calls are silent and the output lags by a queueing delay. Centre
// extraction runs on 1024-sample batches at a hop of 512 through 2048-point
// transforms; the filters are applied by a two-partition convolution.
class halvorn_xtc {
 public:
  static constexpr int block_frames = 1024;
  static constexpr int fft_size = 2048;
  static constexpr int filter_taps = 2048;
  static constexpr int angles = 90;

  halvorn_xtc(int frames, const halvorn::spatial_settings* common);
  ~halvorn_xtc();
  halvorn_xtc(const halvorn_xtc&) = delete;
  halvorn_xtc& operator=(const halvorn_xtc&) = delete;

  // The handle's filter spectra, built once from the built-in tables: fills
  // the views and returns the block they point into.
  [[nodiscard]] static halvorn::table_block initialize_cross_talk_dataset(
      halvorn::spatial_settings* common);
  // The same from other tables of 90 rows of 2048 taps each.
  [[nodiscard]] static halvorn::table_block initialize_cross_talk_dataset(
      halvorn::spatial_settings* common, const float* ltol, const float* ltor, const float* rtol,
      const float* rtor);
  // Clears the views; the block goes with its owner.
  static void free_cross_talk_dataset(halvorn::spatial_settings* common) noexcept;
  static std::size_t cross_talk_dataset_bytes();

  // One call of `frames` planar stereo frames; in and out may be the same
  // block. half_span_angle: 0 .. 89 degrees, the filters' row.
  void process(const float* in, float* out, int half_span_angle);

  // One planar block of 1024 frames in place.
  void process_internal(float* block, int half_span_angle);
  // Leaves the side signals (512 samples late) in the block and the matching
  // centre in the second half of the centre buffer.
  void extract_center_channel(float* block);
  // The final gains and the centre's return into both speakers.
  void apply_center_channel_mono(float* block);

  int get_frames() const { return frames; }
  std::size_t memory_bytes() const;

 private:
  void cx_process_batch_with_k(float* acc_left, float* acc_right, float* acc_centre,
                               float* batch_in, float* batch_out);
  // Half spectrum of 1024 samples followed by zeros.
  void forward(const float* in, Ipp32fc* out);
  // Adds the inverse transform (scaled by 1/N) of a half spectrum to acc.
  void inverse_add(const Ipp32fc* in, float* acc);
  Ipp32fc* line(Ipp32fc* base, int slot_index) { return base + slot_index * stride; }

  int frames;
  int bins;
  int stride;
  Ipp32fc* const* ltol;
  Ipp32fc* const* ltor;
  Ipp32fc* const* rtor;
  Ipp32fc* const* rtol;
  const halvorn::bin_kernel_table& kernels;

  hvn_buffer<Ipp32fc> side_left_spectrum, side_right_spectrum;
  hvn_buffer<float> out_left, out_right;
  hvn_buffer<Ipp32fc> line_left, line_right;  // two slots each
  int slot = 0;
  halvorn::half_spectrum_fft fft;
  hvn_buffer<Ipp32fc> batch_left_spectrum, batch_right_spectrum, centre_spectrum;
  hvn_buffer<float> half_acc_left, half_acc_right, half_acc_centre;
  hvn_buffer<float> cur_acc_left, cur_acc_right, cur_acc_centre;
  hvn_buffer<float> window;  // periodic square-root Hann
  hvn_buffer<float> centre;
  hvn_buffer<float> half_input;
  hvn_buffer<float> previous_input;
  hvn_buffer<float> previous_batch_out, half_batch_out, cur_batch_out;
  circular_buffer input_queue;
  circular_buffer output_queue;
  hvn_buffer<float> block;
};
