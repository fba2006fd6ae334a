// The HRTF dataset spectra of a library handle: per direction and ear, the
// half spectra of M partitions of P taps, each zero-filled to N points.
#include <stdexcept>

#include "spatial/halvorn_spatial_settings.h"
#include "foundation/halvorn_math.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_builtin_tables.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_table_memory.h"

namespace {

// Lays out one ear's spectra direction by direction from first onward, num_partitions * stride
// bins per direction, and points spectra[d] at each run. Partition p of direction d covers taps p
// * P to p * P + P - 1. With fft_size 256, P is 128, so partition 2 reads taps 256 to 383.
void transform_responses(const float* irs, int taps, int num_partitions, int fft_size,
                         halvorn::half_spectrum_fft& fft, Ipp32fc* first, Ipp32fc** spectra) {
  const int P = fft_size / 2;
  const int stride = halvorn::half_spectrum_stride(fft_size);
  for (int d = 0; d < halvorn::hrtf_directions; ++d) {
    spectra[d] = first + static_cast<std::size_t>(d) * num_partitions * stride;
    const float* response = irs + static_cast<long>(d) * taps;
    for (int p = 0; p < num_partitions; ++p) {
      // Only the first P samples of the input are ever written: the rest
      // stays zero.
      fft.forward_partition(response + p * P, P, spectra[d] + p * stride, stride);
    }
  }
}

}  // namespace

halvorn::table_block mixer_3d::initialize_hrtf_dataset(halvorn::spatial_settings* common,
                                                       const float* left_irs,
                                                       const float* right_irs, int taps) {
  // The tap check keeps every partition's read inside its response. For example, 4 partitions at
  // fft_size 256 need at least 512 taps.
  if (common == nullptr || left_irs == nullptr || right_irs == nullptr ||
      common->fft_size < 2 || common->num_partitions < 1 ||
      taps < common->num_partitions * (common->fft_size / 2)) {
    throw std::invalid_argument("HRTF tables shorter than the partitioned response");
  }
  // The views are cleared first so that none keeps pointing into an earlier block, and so that a
  // failed allocation leaves every view null.
  free_hrtf_dataset(common);
  // Both ears in one block: left directions, then right ones.
  const std::size_t per_ear = static_cast<std::size_t>(halvorn::hrtf_directions) *
                              common->num_partitions * halvorn::half_spectrum_stride(common->fft_size);
  halvorn::table_block block(
      static_cast<Ipp32fc*>(halvorn::allocate_table_memory(hrtf_dataset_bytes(*common))));
  try {
    // One forward transform serves both ears. The right ear's spectra start per_ear bins after the
    // left ear's, in the same block.
    halvorn::half_spectrum_fft fft(common->fft_size, false);
    transform_responses(left_irs, taps, common->num_partitions, common->fft_size, fft, block.get(),
                        common->hrtf_left_spectra.data());
    transform_responses(right_irs, taps, common->num_partitions, common->fft_size, fft,
                        block.get() + per_ear, common->hrtf_right_spectra.data());
  } catch (...) {
    // Views filled before the failure point into a block the caller never receives, so all of them
    // are cleared before the exception propagates.
    free_hrtf_dataset(common);
    throw;
  }
  return block;
}

halvorn::table_block mixer_3d::initialize_hrtf_dataset(halvorn::spatial_settings* common) {
  return initialize_hrtf_dataset(common, halvorn::j_l_irs, halvorn::j_r_irs, halvorn::hrtf_taps);
}

// Only the pointers are cleared here; the memory belongs to the table_block that
// initialize_hrtf_dataset returned.
void mixer_3d::free_hrtf_dataset(halvorn::spatial_settings* common) noexcept {
  if (common == nullptr) return;
  common->hrtf_left_spectra.fill(nullptr);
  common->hrtf_right_spectra.fill(nullptr);
}

std::size_t mixer_3d::hrtf_dataset_bytes(const halvorn::spatial_settings& common) {
  return 2 * static_cast<std::size_t>(halvorn::hrtf_directions) * common.num_partitions *
         halvorn::half_spectrum_stride(common.fft_size) * sizeof(Ipp32fc);
}
